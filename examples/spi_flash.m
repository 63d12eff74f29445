% Program an SPI NOR flash through the MPSSE of an FTDI high-speed bridge: read its JEDEC ID, erase a sector, program a page and read it back.
%
% For real hardware, change:
% - DESCRIPTION to the text your bridge lists for the channel the flash is
%   wired to (an FT2232H or FT4232H lists one entry per channel, ending in
%   " A" or " B"; an FT232H one entry): SCK on D0, MOSI (the flash's DI) on
%   D1, MISO (DO) on D2, chip select on D3 (or set ChipSelectPin).
% - BITRATE to what the flash and the wiring take (short wires: 10-30 MHz).
% - ADDRESS to a sector you may erase. The commands here (0x9F ID, 0x06
%   write enable, 0x20 4 KiB sector erase, 0x02 page program, 0x05 status,
%   0x03 read) are the common ones; check the flash's data sheet.
%
% No hardware: with the modules on the simulated drivers (make demo, or the
% package installed without vendor drivers), run simulate_devices('mpsse')
% first.

description = 'Dual RS232-HS A';
bitrate = 10e6;
address = 4096;

s = spiport(description, 'BitRate', bitrate, 'SPIMode', 0, 'ChipSelectPin', 'D3');
fprintf('Attached "%s": SPI mode %d at %.4g MHz\n', s.Description, s.SPIMode, s.ActualBitRate / 1e6);

id = writeRead(s, [0x9F 0 0 0]);
fprintf('JEDEC ID: manufacturer 0x%02X, type 0x%02X, capacity 0x%02X\n', id(2), id(3), id(4));

where = [floor(address / 65536), mod(floor(address / 256), 256), mod(address, 256)];
write(s, 0x06);
write(s, [0x20 where]);
busy = true;
polls = 0;
while busy
  status = writeRead(s, [0x05 0]);
  busy = bitand(status(2), 1) == 1;
  polls = polls + 1;
end
fprintf('Sector at 0x%06X erased (status read %d times)\n', address, polls);

page = uint8(mod((0:255) * 37, 256));
write(s, 0x06);
write(s, [0x02 where page]);
busy = true;
while busy
  status = writeRead(s, [0x05 0]);
  busy = bitand(status(2), 1) == 1;
end
back = writeRead(s, [0x03 where zeros(1, 256)]);
back = back(5:end);
if ~isequal(back, page)
  error('spi_flash: the page read back differs from what was programmed');
end
fprintf('Page at 0x%06X programmed and read back: %d bytes match\n', address, numel(back));

delete(s);
