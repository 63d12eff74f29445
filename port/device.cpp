/*
 * Picks the Device for a kind and applies all of a port's settings to the driver. Holds the parse
 * and display functions for Timeout, ByteOrder, Tag and UserData that the kinds share. Parse
 * functions only check values and keep them in Settings; apply_all then hands the kept values to
 * the driver.
 */
#include "device.h"

#include <cmath>

namespace port {

const Device &device_of(Kind kind) {
  // Any kind other than Fifo, Spi or I2c gets the UART device.
  switch (kind) {
    case Kind::Fifo: return fifo_device();
    case Kind::Spi: return spi_device();
    case Kind::I2c: return i2c_device();
    default: return uart_device();
  }
}

bool refuses_value(Kind, FT_STATUS status) {
  return status == 6 || status == 7 || status == 16;  // parameter, baud rate, args
}

void apply_all(Port &port) {
  const Device &device = device_of(port.kind);
  for (std::size_t i = 0; i < device.setting_count; ++i) {
    const auto apply = device.settings[i].apply;
    if (apply == nullptr) continue;
    bool done_before = false;  // settings that share a driver call apply once
    // For example, if settings 0 and 1 share apply f and setting 2 has g, f runs once at i = 0, is
    // skipped at i = 1, and g runs at i = 2.
    for (std::size_t j = 0; j < i; ++j) done_before |= device.settings[j].apply == apply;
    if (done_before) continue;
    const char *function = "";
    const FT_STATUS status = apply(port, &function);
    if (status == FT_OK) continue;
    if (refuses_value(port.kind, status)) {
      raise(port.kind, "invalidValue",
            "the driver refuses a setting (%s: status %u, %s); the device was "
            "closed",
            function, status, status_name(port.kind, status));
    }
    raise(port.kind, "driverError", "%s: status %u (%s); the device was closed",
          function, status, status_name(port.kind, status));
  }
}

bool parse_timeout(const mxArray *value, Settings &settings, const char **why) {
  double v = 0;
  // !(v >= 0) also rejects NaN, since every comparison with NaN is false; Inf passes.
  if (!scalar_of(value, &v) || !(v >= 0)) {
    *why = "it must be a number of seconds, 0 or more (Inf: no limit)";
    return false;
  }
  settings.timeout = v;
  return true;
}

mxArray *timeout_value(const Settings &settings) {
  return mxCreateDoubleScalar(settings.timeout);
}

bool parse_byte_order(const mxArray *value, Settings &settings, const char **why) {
  if (text_is(value, "little-endian")) {
    settings.big_endian = false;
  } else if (text_is(value, "big-endian")) {
    settings.big_endian = true;
  } else {
    *why = "it must be \"little-endian\" or \"big-endian\"";
    return false;
  }
  return true;
}

mxArray *byte_order_value(const Settings &settings) {
  return mxCreateString(settings.big_endian ? "big-endian" : "little-endian");
}

bool parse_tag(const mxArray *value, Settings &, const char **why) {
  // The value is only checked, never stored: any 2-D char row passes, and so does an empty char
  // array of any 2-D shape, such as 0x0.
  const bool text = value != nullptr && mxIsChar(value) &&
                    mxGetNumberOfDimensions(value) == 2 &&
                    (mxGetM(value) == 1 || mxGetNumberOfElements(value) == 0);
  if (!text) *why = "it must be text (a char row)";
  return text;
}

mxArray *initial_tag() { return mxCreateString(""); }

bool parse_user_data(const mxArray *, Settings &, const char **) { return true; }

// UserData starts as a 0x0 double, the empty [].
mxArray *initial_user_data() { return mxCreateDoubleMatrix(0, 0, mxREAL); }

}  // namespace port
