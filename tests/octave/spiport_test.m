function spiport_test ()
  ## spiport on the simulated D2XX driver's MPSSE engine with an SPI flash on
  ## its pins: which devices it takes, the engine set up, rates and the
  ## divisor's rounding, modes, bit orders, chip selects, data sizes past one
  ## command's length, round trips, timeouts, closing, stale handles and
  ## unplugging, and the digital pins.
  chips ();
  engine_set_up ();
  rates ();
  modes_and_bit_orders ();
  data_sizes ();
  page_program ();
  chip_selects ();
  round_trips ();
  timeouts ();
  behind_a_long_write ();
  closing ();
  stale_and_unplugged ();
  digital_pins ();
endfunction

## --- fixtures -----------------------------------------------------------

function s = attached (varargin)
  s = quietly (@() spiport (varargin{:}));
endfunction

function s = flash_on (type, description, flash_opts, varargin)
  ## One device with an SPI flash on its pins, and an spiport on it.
  sim_setup ('d2xx', {struct('Description', description, 'Type', type)});
  ftdisim ('d2xx', 'attach', 1, 'spiflash', flash_opts);
  s = attached (description, varargin{:});
endfunction

function s = ft232h (varargin)
  s = flash_on (8, 'Single RS232-HS', struct (), varargin{:});
endfunction

function expect_clean (label)
  expect ([label ': nothing left open'], ftdisim ('d2xx', 'open'), zeros (0, 1, 'uint64'));
  expect ([label ': no misuse'], ftdisim ('d2xx', 'misuse'), cell (0, 1));
endfunction

function n = trips ()
  e = ftdisim ('d2xx', 'mpsse', 1);
  n = e.RoundTrips;
endfunction

function b = reversed (b)
  ## Each byte's bits in the other order.
  b = uint8 (bin2dec (fliplr (dec2bin (b, 8))))';
endfunction

function set_property (obj, prop, value)
  obj.(prop) = value;
endfunction

## --- cases ----------------------------------------------------------------

function chips ()
  ## Type and description: those with an MPSSE are attached and answer the
  ## JEDEC ID; the others are refused by name before anything is opened.
  cases = {
    8, 'Single RS232-HS', ''
    6, 'Dual RS232-HS A', ''
    6, 'Dual RS232-HS B', ''
    7, 'Quad RS232-HS A', ''
    7, 'Quad RS232-HS B', ''
    4, 'Dual RS232 A', ''
    7, 'Quad RS232-HS C', 'FT4232H'
    7, 'Quad RS232-HS D', 'FT4232H'
    4, 'Dual RS232 B', 'FT2232C/D'
    5, 'FT232R USB UART', 'FT232R'
    9, 'FT230X Basic UART', 'FT-X'
  };
  for k = 1:rows (cases)
    [type, description, refused] = cases{k,:};
    sim_setup ('d2xx', {struct('Description', description, 'Type', type)});
    ftdisim ('d2xx', 'attach', 1, 'spiflash', struct ());
    if (isempty (refused))
      s = attached (description);
      expect ([description ': JEDEC ID'], writeRead (s, [0x9F 0 0 0]), uint8 ([255 0xEF 0x40 0x14]));
      delete (s);
    else
      [id, msg] = raised (@() attached (description));
      expect ([description ': refused'], {id, ! isempty(strfind (msg, refused))}, {'spiport:notSupported', true});
      expect ([description ': never opened'], any (strncmp (ftdisim ('d2xx', 'log'), 'FT_Open', 7)), false);
    endif
    expect_clean (description);
  endfor
endfunction

function engine_set_up ()
  s = ft232h ();
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('set up: the engine', {e.Mode, e.Engine, e.Loopback, e.ThreePhase, e.Adaptive, e.DivideBy5, e.Divisor}, ...
          {2, true, false, false, false, false, 29});
  ## SCK, MOSI and CS outputs; CS inactive (high); everything else an input.
  expect ('set up: pins', {e.LowDirection, bitand(e.LowValue, 0x0B), e.HighDirection, e.DriveZeroLow}, ...
          {0x0B, 0x08, 0, 0});
  expect ('set up: settings', {s.BitRate, s.ActualBitRate, s.SPIMode, s.BitOrder, s.ChipSelectPin, ...
                               s.ChipSelectActive, s.Timeout, s.Tag, s.UserData}, ...
          {1e6, 1e6, 0, 'msb-first', 'D3', 'low', 10, '', []});
  ## Only the synchronisations' bad commands (two entering, one confirming
  ## the settings).
  expect ('set up: no command refused', e.BadCommands, 3);
  delete (s);
  expect_clean ('set up');
  ## The FT2232C/D has a 12 MHz base only: none of the high-speed commands.
  s = flash_on (4, 'Dual RS232 A', struct ());
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('FT2232C/D: no command refused', {e.BadCommands, s.ActualBitRate, e.Divisor}, {3, 1e6, 5});
  delete (s);
  expect_clean ('FT2232C/D');
endfunction

function rates ()
  ## Asked, then what the engine makes: the fastest divisor not above.
  cases = {
    1e6, 1e6, 29, false
    30e6, 30e6, 0, false
    50e6, 30e6, 0, false
    7e6, 6e6, 4, false
    20e6, 15e6, 1, false
    123456, 60e6 / (2 * 244), 243, false
    1000, 1000, 29999, false
    400, 400, 14999, true
    92, 12e6 / (2 * 65218), 65217, true
  };
  s = ft232h ();
  for k = 1:rows (cases)
    [asked, actual, divisor, div5] = cases{k,:};
    s.BitRate = asked;
    e = ftdisim ('d2xx', 'mpsse', 1);
    label = sprintf ('BitRate %g', asked);
    expect ([label ': ActualBitRate'], s.ActualBitRate, actual);
    expect ([label ': the engine'], {e.Divisor, e.DivideBy5, e.ClockHz}, {divisor, div5, actual});
  endfor
  for bad = {91, 0, -1e6, Inf, NaN, 'fast', [1e6 2e6], 1e6i}
    expect_raises (sprintf ('BitRate %s refused', disp (bad{1})), @() set_property (s, 'BitRate', bad{1}), 'spiport:invalidValue');
  endfor
  expect ('refused rates leave the rate', {s.BitRate, ftdisim('d2xx', 'mpsse', 1).Divisor}, {92, 65217});
  delete (s);
  expect_raises ('BitRate 91 when made', @() ft232h ('BitRate', 91), 'spiport:invalidValue');
  expect_clean ('rates');
endfunction

function modes_and_bit_orders ()
  ## The flash clocks as its Mode says; the master's mode must match, and a
  ## mismatch reads garbage. lsb-first sends each byte reversed.
  id = uint8 ([0xEF 0x40 0x14]);
  cases = {
    0, 0, 'msb-first', true
    0, 0, 'lsb-first', true
    2, 2, 'msb-first', true
    2, 2, 'lsb-first', true
    0, 2, 'msb-first', false
    2, 0, 'msb-first', false
  };
  for k = 1:rows (cases)
    [mode, flash_mode, order, matches] = cases{k,:};
    label = sprintf ('SPIMode %d on a mode %d flash, %s', mode, flash_mode, order);
    s = flash_on (8, 'Single RS232-HS', struct ('Mode', flash_mode), 'SPIMode', mode, 'BitOrder', order);
    command = [0x9F 0 0 0];
    if (strcmp (order, 'lsb-first'))
      command = reversed (command);
    endif
    got = writeRead (s, command);
    if (strcmp (order, 'lsb-first'))
      got = reversed (got);
    endif
    expect ([label ': JEDEC ID ' ifelse(matches, 'read', 'garbled')], isequal (got(2:4), id), matches);
    e = ftdisim ('d2xx', 'mpsse', 1);
    expect ([label ': clock idles'], bitand (e.LowPins, 1), mode / 2);
    delete (s);
  endfor
  s = ft232h ();
  for bad = {1, 3, -1, 0.5, 'zero', [0 2], []}
    expect_raises (sprintf ('SPIMode %s refused', disp (bad{1})), @() set_property (s, 'SPIMode', bad{1}), 'spiport:invalidValue');
  endfor
  for bad = {'msb', 'MSB first', 1, ''}
    expect_raises (sprintf ('BitOrder %s refused', disp (bad{1})), @() set_property (s, 'BitOrder', bad{1}), 'spiport:invalidValue');
  endfor
  s.SPIMode = 2;
  expect ('SPIMode set later: the clock idles high', bitand (ftdisim ('d2xx', 'mpsse', 1).LowPins, 1), 1);
  s.BitOrder = 'LSB-FIRST';
  expect ('BitOrder in any case', s.BitOrder, 'lsb-first');
  delete (s);
  expect_clean ('modes');
endfunction

function data_sizes ()
  ## Reads of the flash's memory from 1 byte to past one command's 65,536,
  ## in every data class a script may pass.
  s = ft232h ('BitRate', 30e6);
  memory = uint8 (mod ((0:2^20-1) * 7 + floor ((0:2^20-1) / 251), 256));
  ftdisim ('d2xx', 'memory', 1, 1, memory);
  ## (MPSSE_MAX_BYTES cuts the sizes under valgrind.)
  sizes = [1 2 255 256 4096 65532 65536 65537 70000];
  most = env_number ('MPSSE_MAX_BYTES', Inf);
  for n = sizes(sizes <= most)
    address = 1000;
    out = [0x03, bitshift(address, -16), bitand(bitshift(address, -8), 255), bitand(address, 255), zeros(1, n)];
    got = writeRead (s, out);
    expect (sprintf ('read of %d bytes: size and class', n), {class(got), size(got)}, {'uint8', [1, n + 4]});
    expect (sprintf ('read of %d bytes: data', n), got(5:end), memory(address + (1:n)));
  endfor
  classes = {@double, @single, @uint8, @int8, @uint16, @int32, @uint64, @char};
  for k = 1:numel (classes)
    got = writeRead (s, classes{k} ([3 0 0 1 0]));
    expect (['data as ' func2str(classes{k})], got, [uint8([255 255 255 255]), memory(2)]);
  endfor
  expect ('logical data', numel (writeRead (s, [true false])), 2);
  expect ('a column is taken too', writeRead (s, [3; 0; 0; 2; 0]), [uint8([255 255 255 255]), memory(3)]);
  expect ('nothing to send: nothing back', writeRead (s, []), zeros (1, 0, 'uint8'));
  expect ('read: zeros out, a released MISO in', read (s, 5), uint8 ([255 255 255 255 255]));
  expect ('read 0', read (s, 0), zeros (1, 0, 'uint8'));
  delete (s);
  expect_clean ('data sizes');
endfunction

function page_program ()
  ## write enable, page program (wrapping within its page), status polled
  ## until the flash is no longer busy, read back.
  s = flash_on (8, 'Single RS232-HS', struct ('ProgramTime', 0.2), 'BitRate', 10e6);   # seen busy under valgrind too
  write (s, 0x06);
  page = uint8 (mod (0:259, 256));
  write (s, [0x02 0 1 0 page]);   # 260 bytes at 0x100: the last 4 wrap to 0x100
  polls = 0;
  t0 = tic ();
  do
    status = writeRead (s, [0x05 0]);
    polls += 1;
  until (bitand (status(2), 1) == 0 || toc (t0) > 10)
  expect ('programmed: busy for a while, then not', polls > 1 && bitand (status(2), 1) == 0, true);
  got = writeRead (s, [0x03 0 1 0 zeros(1, 256)]);
  expect ('page program wraps within its page', got(5:end), [page(257:260), page(5:256)]);
  delete (s);
  expect_clean ('page program');
endfunction

function chip_selects ()
  ## Two flashes on D3 and C1; the chip select moves from one to the other.
  sim_setup ('d2xx', {struct('Description', 'Single RS232-HS', 'Type', 8)});
  ftdisim ('d2xx', 'attach', 1, 'spiflash', struct ('ChipSelectPin', 'D3', 'JedecId', [1 2 3]));
  ftdisim ('d2xx', 'attach', 1, 'spiflash', struct ('ChipSelectPin', 'C1', 'JedecId', [4 5 6]));
  s = attached ('Single RS232-HS');
  expect ('CS D3', writeRead (s, [0x9F 0 0 0]), uint8 ([255 1 2 3]));
  s.ChipSelectPin = 'c1';
  expect ('CS C1, named in any case', {s.ChipSelectPin, writeRead(s, [0x9F 0 0 0])}, {'C1', uint8([255 4 5 6])});
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('the former chip select stays an inactive output', {bitand(e.LowDirection, 8), bitand(e.LowPins, 8)}, {8, 8});
  s.ChipSelectPin = 'D3';
  s.ChipSelectActive = 'high';
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('active high: idles low', bitand (e.LowPins, 8), 0);
  for bad = {'D0', 'D2', 'E1', 'D8', 'C8', 3, ''}
    expect_raises (sprintf ('ChipSelectPin %s refused', disp (bad{1})), @() set_property (s, 'ChipSelectPin', bad{1}), 'spiport:invalidValue');
  endfor
  for bad = {'LOWER', 0, true}
    expect_raises (sprintf ('ChipSelectActive %s refused', disp (bad{1})), @() set_property (s, 'ChipSelectActive', bad{1}), 'spiport:invalidValue');
  endfor
  delete (s);
  ## The FT4232H has no C pins.
  s = flash_on (7, 'Quad RS232-HS A', struct ());
  expect_raises ('FT4232H: ChipSelectPin C0 refused', @() set_property (s, 'ChipSelectPin', 'C0'), 'spiport:invalidValue');
  expect ('FT4232H: the chip select stays', s.ChipSelectPin, 'D3');
  delete (s);
  expect_raises ('FT4232H: made with ChipSelectPin C0', @() flash_on (7, 'Quad RS232-HS A', struct (), 'ChipSelectPin', 'C0'), 'spiport:invalidValue');
  expect_clean ('chip selects');
endfunction

function round_trips ()
  s = ft232h ('BitRate', 30e6);
  sizes = [4 256 65536 100000];
  for n = sizes(sizes <= env_number ('MPSSE_MAX_BYTES', Inf))
    before = trips ();
    writeRead (s, zeros (1, n));
    expect (sprintf ('writeRead of %d bytes: one round trip', n), trips () - before, 1);
  endfor
  before = trips ();
  write (s, zeros (1, 300));
  read (s, 300);
  expect ('write: no answer to wait for; read: one round trip', trips () - before, 1);
  delete (s);
  expect_clean ('round trips');
endfunction

function timeouts ()
  ## A transaction longer on the wire than the Timeout is refused before
  ## anything is clocked: the engine would stay deaf long after the call gave
  ## up. (A late answer itself is checked with a stalled engine in
  ## i2cport_test: the code is shared.)
  s = ft232h ('BitRate', 1000, 'Timeout', 0.5);
  ftdisim ('d2xx', 'clearlog');
  [id, msg] = raised (@() writeRead (s, zeros (1, 200)));
  expect ('longer than the Timeout: refused', {id, ! isempty(strfind (msg, '1.6 s'))}, {'spiport:invalidValue', true});
  expect ('refused: nothing written', any (strncmp (ftdisim ('d2xx', 'log'), 'FT_Write', 8)), false);
  expect ('within it: works', writeRead (s, [0x9F 0 0 0]), uint8 ([255 0xEF 0x40 0x14]));
  s.Timeout = Inf;
  expect ('Timeout Inf: no limit', numel (writeRead (s, zeros (1, 50))), 50);
  delete (s);
  expect_clean ('timeouts');
endfunction

function behind_a_long_write ()
  ## While a write still clocks at 5 kHz (0.16 s), a call with a short
  ## Timeout cannot hand its commands over in time. It raises a timeout and
  ## commits nothing it would have set; the object works again after.
  cases = {
    'write', @(s) write(s, 0xAB)
    'writeDigitalPin', @(s) writeDigitalPin(s, 'D5', 1)
    'configureDigitalPin', @(s) configureDigitalPin(s, 'D6', 'output')
    'BitRate', @(s) set_property(s, 'BitRate', 2e3)
    'SPIMode', @(s) set_property(s, 'SPIMode', 2)
  };
  s = flash_on (4, 'Dual RS232 A', struct (), 'BitRate', 5e3, 'Timeout', 2);
  configureDigitalPin (s, 'D4', 'output');
  configureDigitalPin (s, 'D5', 'output');
  rate = s.ActualBitRate;
  for k = 1:rows (cases)
    [label, call] = cases{k,:};
    write (s, zeros (1, 100));
    s.Timeout = 0.002;
    id = raised (@() call (s));
    s.Timeout = 2;
    expect ([label ': timeout'], id, 'spiport:timeout');
    writeDigitalPin (s, 'D4', 0);   # the low pins as the object has them
    e = ftdisim ('d2xx', 'mpsse', 1);
    expect ([label ': nothing committed'], ...
            {s.BitRate, s.ActualBitRate, s.SPIMode, bitand(e.LowValue, 0x21), bitand(e.LowDirection, 0x40)}, ...
            {5e3, rate, 0, 0, 0});
    expect ([label ': then a transfer works'], writeRead (s, [0x9F 0 0 0]), uint8 ([255 0xEF 0x40 0x14]));
  endfor
  ## A read given up on (its FT_Read fails): its answer, flash bytes that
  ## look like the engine's own 0xFA 0xAA, still comes as the next call
  ## synchronises, which must get its own answer.
  ftdisim ('d2xx', 'memory', 1, 1, repmat (uint8 ([0xFA 0xAA]), 1, 64));
  reads = sum (strncmp (ftdisim ('d2xx', 'log'), 'FT_Read', 7));
  ftdisim ('d2xx', 'fail', 'FT_Read', 4, reads + 1);
  id = raised (@() writeRead (s, [0x03 0 0 0 zeros(1, 40)]));
  expect ('stale answer: the read failed', id, 'spiport:driverError');
  expect ('stale answer: the next call gets its own', writeRead (s, [0x9F 0 0 0]), uint8 ([255 0xEF 0x40 0x14]));
  ## Deleted while a page program still clocks (1.4 s at 1.5 kHz): the
  ## engine's closing answer is waited for.
  s.BitRate = 1.5e3;
  write (s, 0x06);
  page = uint8 (mod ((0:255) * 3, 256));
  write (s, [0x02 0 2 0 page]);
  refused = ftdisim ('d2xx', 'mpsse', 1).BadCommands;
  delete (s);
  memory = ftdisim ('d2xx', 'memory', 1, 1);
  expect ('deleted while writing: the page programmed', memory(0x200 + (1:256)), page);
  expect ('deleted while writing: the closing check reached the engine', ...
          ftdisim ('d2xx', 'mpsse', 1).BadCommands - refused, 1);
  expect_clean ('behind a long write');
endfunction

function closing ()
  s = ft232h ('ChipSelectActive', 'high', 'SPIMode', 2);
  ftdisim ('d2xx', 'clearlog');
  delete (s);
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('deleted: the bit mode reset', {e.Mode, e.Engine}, {0, false});
  log = ftdisim ('d2xx', 'log');
  expect ('deleted: the bit mode reset before the close', ...
          find (strncmp (log, 'FT_SetBitMode', 13), 1, 'last') < find (strncmp (log, 'FT_Close', 8), 1), true);
  expect_clean ('deleted');
  delete (s);
  expect ('deleting twice is harmless', s.IsOpen, false);
  for call = {@() writeRead(s, 1), @() write(s, 1), @() read(s, 1), @() set_property(s, 'BitRate', 1e6), ...
              @() readDigitalPin(s, 'D4')}
    expect_raises (['closed: ' func2str(call{1})], call{1}, 'spiport:closed');
  endfor
  expect ('closed: ActualBitRate', s.ActualBitRate, 0);
endfunction

function stale_and_unplugged ()
  s = ft232h ();
  second = attached ('Single RS232-HS');
  ftdisim ('d2xx', 'clearlog');
  expect_raises ('stale: writeRead', @() writeRead (s, 1), 'spiport:staleHandle');
  expect_raises ('stale: a pin', @() readDigitalPin (s, 'D4'), 'spiport:staleHandle');
  expect ('stale: nothing reached the driver', ftdisim ('d2xx', 'log'), cell (0, 1));
  delete (s);
  expect ('the newer object works', writeRead (second, [0x9F 0 0 0]), uint8 ([255 0xEF 0x40 0x14]));
  ftdisim ('d2xx', 'remove', 1);
  [id, msg] = raised (@() writeRead (second, [0x9F 0 0 0]));
  expect ('unplugged: driverError', id, 'spiport:driverError');
  delete (second);
  expect_clean ('unplugged, then deleted');
endfunction

function digital_pins ()
  s = ft232h ();
  e0 = ftdisim ('d2xx', 'mpsse', 1);
  expect ('pins start as inputs', {bitand(e0.LowDirection, 0xF0), e0.HighDirection}, {0, 0});
  configureDigitalPin (s, 'd5', 'output');
  writeDigitalPin (s, 'D5', 1);
  configureDigitalPin (s, 'C7', 'output');
  writeDigitalPin (s, 'C7', false);
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('D5 driven high, bus pins unchanged', {bitand(e.LowPins, 0x20), bitand(e.LowDirection, 0x2F), bitand(e.LowValue, 0x0F)}, ...
          {0x20, 0x2B, bitand(e0.LowValue, 0x0F)});
  ftdisim ('d2xx', 'drive', 1, 'D6', 0);
  ftdisim ('d2xx', 'drive', 1, 'C2', 1);
  expect ('read: inputs', {readDigitalPin(s, 'D6'), readDigitalPin(s, 'c2'), readDigitalPin(s, 'D5')}, {0, 1, 1});
  expect ('read: a double', class (readDigitalPin (s, 'D6')), 'double');
  writeDigitalPin (s, 'D5', 0);
  expect ('D5 low', readDigitalPin (s, 'D5'), 0);
  configureDigitalPin (s, 'D5', 'input');
  expect_raises ('an input is not written', @() writeDigitalPin (s, 'D5', 1), 'spiport:invalidValue');
  bad = {
    'configure a bus pin', @() configureDigitalPin(s, 'D1', 'output')
    'configure the chip select', @() configureDigitalPin(s, 'D3', 'output')
    'configure: a bad mode', @() configureDigitalPin(s, 'D4', 'out')
    'configure: no mode', @() configureDigitalPin(s, 'D4')
    'write: 2', @() writeDigitalPin(s, 'D4', 2)
    'write: a row', @() writeDigitalPin(s, 'D4', [0 1])
    'read: a bad name', @() readDigitalPin(s, 'B1')
    'read: a number', @() readDigitalPin(s, 4)
    'read: D8', @() readDigitalPin(s, 'D8')
  };
  for k = 1:rows (bad)
    expect_raises (bad{k,1}, bad{k,2}, 'spiport:invalidValue');
  endfor
  delete (s);
  s = flash_on (7, 'Quad RS232-HS B', struct ());
  expect_raises ('FT4232H: no C pins', @() readDigitalPin (s, 'C0'), 'spiport:invalidValue');
  delete (s);
  expect_clean ('digital pins');
endfunction
