% Read a temperature sensor on an I2C bus through the MPSSE of an FTDI high-speed bridge: scan the bus, read and set registers, drive a digital pin.
%
% For real hardware, change:
% - DESCRIPTION to the text your bridge lists (an FT232H lists one entry).
%   Wiring: SCL on D0, SDA on D1 and D2 (both), pull-ups on SCL and SDA.
% - ADDRESS and the registers to your sensor's. The ones here follow the
%   common TMP102 layout: register 0 the temperature (12 bits, left
%   aligned, 0.0625 degrees C each), register 1 the configuration.
% - LED to a free pin (D4-D7, C0-C7) wired to something you want to drive.
%
% No hardware: with the modules on the simulated drivers (make demo, or the
% package installed without vendor drivers), run simulate_devices('mpsse')
% first.

description = 'Single RS232-HS';
address = 0x48;
led = 'D4';

i = i2cport(description, 'BitRate', 400e3);
fprintf('Attached "%s": I2C at %g kHz\n', i.Description, i.ActualBitRate / 1e3);

found = scanI2CBus(i);
fprintf('Devices on the bus:%s\n', sprintf(' 0x%02X', found));
if ~any(found == address)
  error('i2c_sensor: nothing answers at 0x%02X', address);
end

raw = readRegister(i, address, 0, 2);
celsius = (double(raw(1)) * 16 + floor(double(raw(2)) / 16)) * 0.0625;
fprintf('Temperature: %.4g degrees C (register 0: 0x%02X 0x%02X)\n', celsius, raw(1), raw(2));

writeRegister(i, address, 1, [0x60 0xA0]);
config = readRegister(i, address, 1, 2);
fprintf('Configuration set and read back: 0x%02X 0x%02X\n', config(1), config(2));

configureDigitalPin(i, led, 'output');
writeDigitalPin(i, led, celsius > 25);
fprintf('%s is %d (on above 25 degrees C)\n', led, readDigitalPin(i, led));

try
  read(i, 0x21, 1);
catch err
  fprintf('Nothing at 0x21: %s\n', err.identifier);
end

delete(i);
