function simulate_devices(how)
  % Simulated devices for trying the examples without hardware.
  %   simulate_devices()         the devices the examples look for
  %   simulate_devices('other')  devices with other descriptions: the
  %                              examples fall back to the prompt
  %   simulate_devices('held')   as (), but another program holds the
  %                              serial bridge the examples look for
  %   simulate_devices('mpsse')  high-speed bridges with devices on their
  %                              pins, for spi_flash.m and i2c_sensor.m: an
  %                              FT2232H ('Dual RS232-HS A') with an SPI
  %                              flash, an FT232H ('Single RS232-HS') with
  %                              a temperature sensor at 0x48 and an EEPROM
  %                              at 0x50 on its I2C bus
  % Each serial bridge's line is wired back to itself: what a script writes
  % comes back to it (talk_uart.m reads its own line back). The FIFO
  % bridge's IN pipe sends a 32-bit counter from 0 (what stream_fifo.m and
  % capture_fifo.m check) at 100 MB/s, from its first transfer on, through
  % the chip's 16 KiB FIFO, which drops what the host does not take in time
  % (capture_fifo.m keeps transfers queued so that it takes it); its OUT
  % pipe takes whatever comes, and its configuration holds its
  % manufacturer, description and serial number.
  % Only modules built or installed on the simulated drivers see them
  % (make demo builds such modules; see also ftdiattach_drivers).
  if nargin < 1
    how = 'same';
  end
  if strcmp(how, 'mpsse')
    mpsse_devices();
    return
  end
  if exist('ftdiattach_drivers', 'file')
    drivers = ftdiattach_drivers();
    if ~any(strcmp(drivers.uartattach, {'libd2xx_sim.so', 'libd2xx_sim.dll'})) ...
        || ~any(strcmp(drivers.fifoattach, {'libd3xx_sim.so', 'libd3xx_sim.dll'}))
      warning('simulate_devices: a module uses a vendor driver and lists real devices only');
    end
  end
  uart = {'FT232R USB UART', 'Dual RS232-HS A'};
  fifo = 'FTDI SuperSpeed-FIFO Bridge';
  switch how
    case 'same'
    case 'other'
      uart = {'USB <-> Serial', 'Dual RS232-HS A'};
      fifo = 'FT601 Test Board';
    case 'held'
      uart = {struct('Description', uart{1}, 'Held', true), uart{2}};
    otherwise
      error('simulate_devices: HOW is ''other'', ''held'' or nothing');
  end
  ftdisim('d2xx', 'reset');
  for k = 1:numel(uart)
    n = ftdisim('d2xx', 'add', uart{k});
    ftdisim('d2xx', 'loopback', n, true);
  end
  serial = '000000000001';
  ftdisim('d3xx', 'reset');
  n = ftdisim('d3xx', 'add', struct('Description', fifo, 'SerialNumber', serial, 'Type', 601));
  ftdisim('d3xx', 'source', n, 'counter');
  ftdisim('d3xx', 'timed', n, 100e6);
  ftdisim('d3xx', 'config', struct('StringDescriptors', descriptors({'FTDI', fifo, serial})));
end

function mpsse_devices()
  % The sensor's registers: 0 the temperature (25.5 degrees C, 12 bits left
  % aligned, 0.0625 degrees each), 1 its configuration, 2 and 3 its limits.
  ftdisim('d2xx', 'reset');
  n = ftdisim('d2xx', 'add', struct('Description', 'Dual RS232-HS A', 'Type', 6));
  ftdisim('d2xx', 'attach', n, 'spiflash', struct('JedecId', [0xEF 0x40 0x18]));
  ftdisim('d2xx', 'add', struct('Description', 'Dual RS232-HS B', 'Type', 6));
  n = ftdisim('d2xx', 'add', struct('Description', 'Single RS232-HS', 'Type', 8));
  registers = zeros(1, 4, 'uint8');
  registers(1:2) = [0x19 0x80];
  ftdisim('d2xx', 'attach', n, 'i2cregs', struct('Address', 0x48, 'Registers', registers));
  ftdisim('d2xx', 'attach', n, 'eeprom', struct('Address', 0x50));
end

function field = descriptors(texts)
  % The chip's 128-byte field of USB string descriptors, one after another:
  % length, type 3, the text in UTF-16LE.
  field = zeros(1, 128, 'uint8');
  at = 0;
  for k = 1:numel(texts)
    codes = double(texts{k});
    bytes = [2 + 2 * numel(codes), 3, reshape([codes; zeros(size(codes))], 1, [])];
    field(at + (1:numel(bytes))) = bytes;
    at = at + numel(bytes);
  end
end
