// What spiport and i2cport share on the native side: deciding from the
// device list that a device has an MPSSE, entering MPSSE mode and
// synchronising with the engine, one transaction as one write of commands
// and one read of the answer, leaving the device idle, the data a script
// passes, and the digital pins.
#pragma once

#include <mex.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "mpsse.h"

namespace port {

void mpsse_require_driver(Kind kind);
std::vector<Listed> mpsse_list(Kind kind);
// <name>:notSupported naming the chip unless the entry has an MPSSE.
void mpsse_check_listed(Kind kind, const Listed &entry);
// The same three with the kind fixed, as a Device table takes them.
template <Kind K> void mpsse_require_driver() { mpsse_require_driver(K); }
template <Kind K> std::vector<Listed> mpsse_list() { return mpsse_list(K); }
template <Kind K> void mpsse_check_listed(const Listed &entry) { mpsse_check_listed(K, entry); }
// The chip behind the attached device, from its listed description.
void mpsse_identify(Port &port, const std::string &description);

// Resets the bit mode, purges, sets the latency timer and the driver's
// timeouts, enters MPSSE mode and synchronises (no answer:
// <name>:notSupported after the bit mode is reset), then sends every engine
// setting and the pins as `configure` puts them, confirmed by a second
// synchronisation in the same round trip.
void mpsse_start(Port &port, void (*configure)(Port &port, mpsse::Commands &c));
// Engine settings both kinds send explicitly: loopback off, the clock,
// three-phase and adaptive clocking, drive-zero-only; then both pin bytes.
void mpsse_engine_settings(Port &port, mpsse::Commands &c, bool three_phase, bool adaptive,
                           std::uint8_t drive_zero_low);
void mpsse_pins(Port &port, mpsse::Commands &c);
// The pins idle as `idle` puts them, then the bit mode reset; statuses are
// dropped: it runs while the object closes.
void mpsse_finish(Port &port, void (*idle)(Port &port));

// Sends the commands and reads their whole answer into `answer` (room for
// c.answer() bytes) within the Timeout. A missing or short answer raises
// <name>:timeout and the engine is synchronised again before the next
// transaction.
void mpsse_transact(Port &port, const mpsse::Commands &c, std::uint8_t *answer);

// The bytes of a data argument: numbers 0 to 255 of any numeric class,
// logical or char; else <name>:invalidValue naming `what`.
std::vector<std::uint8_t> mpsse_bytes(Kind kind, const mxArray *data, const char *what);
// A byte count from `low` to `high`, else <name>:invalidValue naming `what`.
std::size_t mpsse_count(Kind kind, const mxArray *count, std::uint64_t low, std::uint64_t high,
                        const char *what);
// Refuses (<name>:invalidValue) a transaction whose `bits` on the wire take
// longer than the Timeout at the engine's rate: the engine would go on
// clocking long after the call gave up, deaf to everything else.
void mpsse_check_duration(const Port &port, double bits);
// A 1xN uint8 row.
mxArray *mpsse_row(const std::uint8_t *bytes, std::size_t n);

// Pins by name: "D0".."D7" are 0-7, "C0".."C7" 8-15 (any case); -1 when the
// text is not a pin name. The bus pins of the object as a mask of those bits.
int mpsse_pin_named(const mxArray *name);
std::uint16_t mpsse_bus_pins(const Port &port);
const char *mpsse_pin_name(int pin);
// Pins the channel has.
bool mpsse_pin_exists(const Port &port, int pin);

// configureDigitalPin, writeDigitalPin, readDigitalPin.
void mpsse_configure_pin(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void mpsse_write_pin(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void mpsse_read_pin(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
// ActualBitRate.
void mpsse_actual_rate(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// An engine setting given again: the commands sent, no answer expected.
// FT_OK or the driver's status, with its function in *function.
FT_STATUS mpsse_send_settings(Port &port, const mpsse::Commands &c, const char **function);

}  // namespace port
