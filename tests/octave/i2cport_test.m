function i2cport_test ()
  ## i2cport on the simulated D2XX driver's MPSSE engine with an EEPROM, a
  ## register device and a line held low on its pins: the engine set up,
  ## rates, scanning, transfers of every kind, the NACK where it happens,
  ## acknowledge polling, clock stretching, the stuck bus, round trips,
  ## closing, and the digital pins.
  engine_set_up ();
  rates ();
  scanning ();
  transfers ();
  nacks ();
  acknowledge_polling ();
  clock_stretching ();
  stuck_bus ();
  stalled_engine ();
  push_pull_chips ();
  round_trips ();
  closing_and_stale ();
  digital_pins ();
endfunction

## --- fixtures -----------------------------------------------------------

function i = attached (varargin)
  i = quietly (@() i2cport (varargin{:}));
endfunction

function i = bus (type, description, devices, varargin)
  ## One device with I2C devices on its pins ({kind, opts; ...}), and an
  ## i2cport on it.
  sim_setup ('d2xx', {struct('Description', description, 'Type', type)});
  for k = 1:rows (devices)
    ftdisim ('d2xx', 'attach', 1, devices{k,:});
  endfor
  i = attached (description, varargin{:});
endfunction

function i = ft232h (varargin)
  regs = uint8 (mod ((0:255) * 3 + 1, 256));
  i = bus (8, 'Single RS232-HS', {'eeprom', struct(); 'i2cregs', struct('Registers', regs)}, varargin{:});
endfunction

function expect_clean (label)
  expect ([label ': nothing left open'], ftdisim ('d2xx', 'open'), zeros (0, 1, 'uint64'));
  expect ([label ': no misuse'], ftdisim ('d2xx', 'misuse'), cell (0, 1));
endfunction

function n = trips ()
  e = ftdisim ('d2xx', 'mpsse', 1);
  n = e.RoundTrips;
endfunction

function wait_until_written (i, address)
  ## Acknowledge polling, as scripts do it: the address alone, again and
  ## again, until the write cycle is over.
  for k = 1:1000
    try
      write (i, address, []);
      return;
    catch err
      if (! strcmp (err.identifier, 'i2cport:nack'))
        rethrow (err);
      endif
    end_try_catch
  endfor
  error ('i2cport_test:polling', 'the EEPROM never acknowledged');
endfunction

function set_property (obj, prop, value)
  obj.(prop) = value;
endfunction

## --- cases ----------------------------------------------------------------

function engine_set_up ()
  i = ft232h ();
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('set up: the engine', {e.Mode, e.Engine, e.Loopback, e.ThreePhase, e.Adaptive, e.DivideBy5, e.Divisor}, ...
          {2, true, false, true, false, false, 199});
  ## Open drain on the bus; SCL and SDA released (high).
  expect ('set up: pins', {e.DriveZeroLow, bitand(e.LowPins, 3), bitand(e.LowDirection, 4), e.BadCommands}, {7, 3, 0, 3});
  expect ('set up: settings', {i.BitRate, i.ActualBitRate, i.ClockStretching, i.Timeout}, {100e3, 100e3, false, 10});
  delete (i);
  expect_clean ('set up');
endfunction

function rates ()
  ## SCL rates with three-phase clocking: 60 MHz / (3 (1 + divisor)).
  cases = {100e3, 100e3, 199; 400e3, 400e3, 49; 1e6, 1e6, 19; 3.4e6, 60e6 / 18, 5; 450e3, 60e6 / 135, 44};
  i = ft232h ();
  for k = 1:rows (cases)
    [asked, actual, divisor] = cases{k,:};
    i.BitRate = asked;
    label = sprintf ('BitRate %g', asked);
    expect ([label ': ActualBitRate, divisor'], {i.ActualBitRate, ftdisim('d2xx', 'mpsse', 1).Divisor}, {actual, divisor});
    expect ([label ': the registers read'], readRegister (i, 0x48, 10, 2), uint8 ([31 34]));
  endfor
  for bad = {61, 0, -1, Inf, NaN, '100k', [1 2]}
    expect_raises (sprintf ('BitRate %s refused', disp (bad{1})), @() set_property (i, 'BitRate', bad{1}), 'i2cport:invalidValue');
  endfor
  delete (i);
  ## The FT2232C/D has no three-phase clocking: 62 Hz is below its slowest.
  expect_raises ('FT2232C/D: BitRate 62 refused', @() bus (4, 'Dual RS232 A', cell (0, 2), 'BitRate', 62), ...
                 'i2cport:invalidValue');
  expect_clean ('rates');
endfunction

function scanning ()
  i = ft232h ();
  expect ('scan: both devices', scanI2CBus (i), [0x48 0x50]);
  expect ('scan: a double row', class (scanI2CBus (i)), 'double');
  delete (i);
  i = bus (8, 'Single RS232-HS', cell (0, 2));
  expect ('scan: nobody', scanI2CBus (i), zeros (1, 0));
  delete (i);
  expect_clean ('scanning');
endfunction

function transfers ()
  i = ft232h ('BitRate', 400e3);
  ## The register device: its pointer is the first byte written.
  expect ('readRegister', readRegister (i, 0x48, 0x20, 3), uint8 ([97 100 103]));
  expect ('readRegister: one byte by default', readRegister (i, 0x48, 0x21), uint8 (100));
  writeRegister (i, 0x48, 0x30, [9 8 7]);
  expect ('writeRegister, then read back', readRegister (i, 0x48, 0x30, 4), uint8 ([9 8 7 154]));
  expect ('the device kept them', ftdisim ('d2xx', 'memory', 1, 'i2cregs')(0x31:0x33), uint8 ([9 8 7]));
  write (i, 0x48, 0x40);
  expect ('read goes on from the pointer', read (i, 0x48, 2), uint8 ([193 196]));
  expect ('writeRead', writeRead (i, 0x48, uint8 (0x10), 2), uint8 ([49 52]));
  expect ('writeRead with char data', writeRead (i, 0x48, char (0x10), 1), uint8 (49));
  ## The EEPROM: a page write, then a read from its address.
  write (i, 0x50, [0x08 1 2 3 4 5 6 7 8]);
  wait_until_written (i, 0x50);
  expect ('EEPROM: page written and read back', readRegister (i, 0x50, 0x08, 8), uint8 (1:8));
  for n = [1 16 64 300]
    got = read (i, 0x48, n);
    expect (sprintf ('read of %d bytes', n), {class(got), size(got)}, {'uint8', [1 n]});
  endfor
  bad = {
    'address 7', @() read(i, 7, 1)
    'address 0x78', @() read(i, 0x78, 1)
    'address 0x50.5', @() read(i, 80.5, 1)
    'address as text', @() read(i, 'P', 1)
    'no address', @() read(i)
    'count 0', @() read(i, 0x50, 0)
    'count -1', @() read(i, 0x50, -1)
    'count too large', @() read(i, 0x50, 2^21)
    'data 256', @() write(i, 0x50, 256)
    'data -1', @() write(i, 0x50, -1)
    'data 1.5', @() write(i, 0x50, 1.5)
    'data a cell', @() write(i, 0x50, {1})
    'register 256', @() readRegister(i, 0x50, 256)
    'register as a row', @() readRegister(i, 0x50, [1 2])
    'writeRead: count missing', @() writeRead(i, 0x50, 1)
  };
  ftdisim ('d2xx', 'clearlog');
  for k = 1:rows (bad)
    expect_raises (bad{k,1}, bad{k,2}, 'i2cport:invalidValue');
  endfor
  expect ('refused: nothing reached the driver', ftdisim ('d2xx', 'log'), cell (0, 1));
  delete (i);
  expect_clean ('transfers');
endfunction

function nacks ()
  ## An address nobody has, for writing and for reading; the NACK named as
  ## the address's, a STOP sent (the bus is idle after), and the next
  ## transfer works.
  i = ft232h ();
  cases = {
    'write to nobody', @() write(i, 0x51, [1 2 3]), '0x51', '0 bytes'
    'address alone', @() write(i, 0x51, []), '0x51', '0 bytes'
    'read from nobody', @() read(i, 0x33, 2), '0x33', '0 bytes'
    'readRegister from nobody', @() readRegister(i, 0x77, 1, 2), '0x77', '0 bytes'
  };
  for k = 1:rows (cases)
    [label, call, address, count] = cases{k,:};
    [id, msg] = raised (call);
    expect ([label ': nack naming the address and count'], ...
            {id, ! isempty(strfind (msg, ['no acknowledge from address ' address])), ! isempty(strfind (msg, count))}, ...
            {'i2cport:nack', true, true});
    e = ftdisim ('d2xx', 'mpsse', 1);
    expect ([label ': the bus idle after'], bitand (e.LowPins, 3), 3);
    expect ([label ': then a transfer works'], readRegister (i, 0x48, 0, 1), uint8 (1));
  endfor
  delete (i);
  ## The EEPROM busy after a page write: its address is not acknowledged
  ## (a write cycle long enough to be caught under valgrind too).
  i = bus (8, 'Single RS232-HS', {'eeprom', struct('WriteTime', 1)});
  write (i, 0x50, [0 1 2]);
  [id, msg] = raised (@() readRegister (i, 0x50, 0, 2));
  expect ('EEPROM busy: nack', {id, ! isempty(strfind (msg, '0x50'))}, {'i2cport:nack', true});
  delete (i);
  ## A register device that acknowledges only the first K bytes of a write:
  ## the NACK at each position of a 4-byte write, named with the count.
  for k = 0:3
    label = sprintf ('NACK after %d bytes', k);
    j = bus (8, 'Single RS232-HS', {'i2cregs', struct('NackAfter', k)});
    [id, msg] = raised (@() write (j, 0x48, [1 2 3 4]));
    expect ([label ': nack'], {id, ! isempty(strfind (msg, sprintf ('acknowledged %d of the 4 bytes', k)))}, ...
            {'i2cport:nack', true});
    expect ([label ': the bus idle after'], bitand (ftdisim ('d2xx', 'mpsse', 1).LowPins, 3), 3);
    if (k == 0)
      ## The register byte itself refused: readRegister says so too.
      [id, msg] = raised (@() readRegister (j, 0x48, 5, 2));
      expect ([label ': readRegister'], {id, ! isempty(strfind (msg, 'acknowledged 0 of the 1 bytes'))}, ...
              {'i2cport:nack', true});
    endif
    delete (j);
  endfor
  expect_clean ('nacks');
endfunction

function acknowledge_polling ()
  ## Page writes one after another, each waited for by polling; the polls
  ## take some attempts (the write cycle is 5 ms of simulated time).
  i = ft232h ('BitRate', 1e6);
  data = uint8 (mod ((0:63) * 5, 256));
  for page = 0:7
    write (i, 0x50, [page * 8, data(page * 8 + (1:8))]);
    wait_until_written (i, 0x50);
  endfor
  expect ('eight pages written and read back', readRegister (i, 0x50, 0, 64), data);
  expect ('page writes wrap within their page', ftdisim ('d2xx', 'memory', 1, 'eeprom')(1:64), data);
  delete (i);
  expect_clean ('acknowledge polling');
endfunction

function clock_stretching ()
  regs = uint8 (0:255);
  opts = struct ('Registers', regs, 'Stretch', 50e-6, 'ClockOnD7', true);
  i = bus (8, 'Single RS232-HS', {'i2cregs', opts}, 'ClockStretching', true);
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('stretching: adaptive clocking, D7 an input', {e.Adaptive, bitand(e.LowDirection, 0x80)}, {true, 0});
  expect ('stretching: the registers read', readRegister (i, 0x48, 5, 4), uint8 (5:8));
  writeRegister (i, 0x48, 0x80, [1 2]);
  expect ('stretching: written', readRegister (i, 0x48, 0x80, 2), uint8 ([1 2]));
  expect_raises ('stretching: D7 is a bus pin', @() configureDigitalPin (i, 'D7', 'output'), 'i2cport:invalidValue');
  i.ClockStretching = false;
  expect ('stretching off: D7 a digital pin again', ftdisim ('d2xx', 'mpsse', 1).Adaptive, false);
  delete (i);
  expect_clean ('stretching');
  for c = {6, 'Dual RS232-HS A'; 7, 'Quad RS232-HS B'; 4, 'Dual RS232 A'}'
    [type, description] = c{:};
    expect_raises ([description ': ClockStretching refused'], ...
                   @() bus (type, description, {'i2cregs', opts}, 'ClockStretching', true), 'i2cport:notSupported');
    expect_clean ([description ': ClockStretching refused']);
  endfor
endfunction

function stuck_bus ()
  ## SDA held low for good: the object is not made and nothing stays open.
  [id, msg] = raised (@() bus (8, 'Single RS232-HS', {'stucksda', struct()}));
  expect ('stuck for good: busBusy when made', id, 'i2cport:busBusy');
  expect_clean ('stuck for good');
  ## Held until a few clocks: the nine clocks free it.
  i = bus (8, 'Single RS232-HS', {'stucksda', struct('ReleaseAfter', 3); 'i2cregs', struct()});
  expect ('freed by nine clocks: the object works', readRegister (i, 0x48, 0, 1), uint8 (0));
  delete (i);
  ## Stuck after the object was made: every transfer says so.
  i = ft232h ();
  ftdisim ('d2xx', 'attach', 1, 'stucksda', struct ());
  calls = {@() read(i, 0x48, 1), @() write(i, 0x50, 1), @() scanI2CBus(i), @() readRegister(i, 0x48, 0, 2)};
  for k = 1:numel (calls)
    expect_raises (sprintf ('stuck later: %s', func2str (calls{k})), calls{k}, 'i2cport:busBusy');
  endfor
  delete (i);
  expect_clean ('stuck later');
endfunction

function stalled_engine ()
  ## Clock stretching on, but nothing wired to D7: adaptive clocking waits
  ## for good and the answer never comes. Nothing is returned; the next call
  ## starts the engine again (its bit mode reset) with the settings as they
  ## are then.
  i = bus (8, 'Single RS232-HS', {'i2cregs', struct()}, 'ClockStretching', true, 'Timeout', 0.3);
  [id, msg] = raised (@() readRegister (i, 0x48, 0, 2));
  expect ('stalled: timeout, nothing returned', {id, ! isempty(strfind (msg, 'of 6 bytes'))}, {'i2cport:timeout', true});
  expect_raises ('still stalled: timeout again', @() readRegister (i, 0x48, 0, 2), 'i2cport:timeout');
  i.ClockStretching = false;
  expect ('stretching off: the engine answers again', readRegister (i, 0x48, 0, 2), uint8 ([0 0]));
  delete (i);
  expect ('stalled: nothing left open', ftdisim ('d2xx', 'open'), zeros (0, 1, 'uint64'));
endfunction

function push_pull_chips ()
  ## The FT2232H and FT4232H have no open-drain outputs: SDA released is an
  ## input, and a stuck bus is found before anything is driven.
  for c = {6, 'Dual RS232-HS B'; 7, 'Quad RS232-HS A'}'
    [type, description] = c{:};
    i = bus (type, description, {'i2cregs', struct('Registers', uint8(255:-1:0))});
    expect ([description ': readRegister'], readRegister (i, 0x48, 1, 2), uint8 ([254 253]));
    expect ([description ': scan'], scanI2CBus (i), 0x48);
    ftdisim ('d2xx', 'attach', 1, 'stucksda', struct ());
    expect_raises ([description ': stuck'], @() readRegister (i, 0x48, 1, 2), 'i2cport:busBusy');
    delete (i);
    expect_clean (description);
  endfor
endfunction

function round_trips ()
  i = ft232h ('BitRate', 1e6);
  cases = {
    'readRegister of 2 bytes', @() readRegister(i, 0x48, 0, 2), 1
    'write of 16 bytes', @() write(i, 0x48, zeros(1, 16)), 1
    'write of 64 bytes', @() write(i, 0x48, zeros(1, 64)), 1
    'writeRead', @() writeRead(i, 0x48, 0, 8), 1
    'scanI2CBus', @() scanI2CBus(i), 1
  };
  for k = 1:rows (cases)
    before = trips ();
    cases{k,2} ();
    expect ([cases{k,1} ': one round trip'], trips () - before, cases{k,3});
  endfor
  delete (i);
  expect_clean ('round trips');
endfunction

function closing_and_stale ()
  i = ft232h ();
  second = attached ('Single RS232-HS');
  expect_raises ('stale: read', @() read (i, 0x48, 1), 'i2cport:staleHandle');
  delete (i);
  expect_raises ('closed: scan', @() scanI2CBus (i), 'i2cport:closed');
  expect_raises ('closed: write', @() write (i, 0x48, 1), 'i2cport:closed');
  delete (second);
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('deleted: bus released, bit mode reset', {bitand(e.LowPins, 3), e.Mode}, {3, 0});
  expect_clean ('closing');
endfunction

function digital_pins ()
  i = ft232h ();
  configureDigitalPin (i, 'D4', 'output');
  writeDigitalPin (i, 'D4', true);
  e = ftdisim ('d2xx', 'mpsse', 1);
  expect ('D4 high, bus released', {bitand(e.LowPins, 0x13)}, {0x13});
  expect ('D4 read back', readDigitalPin (i, 'D4'), 1);
  expect ('a transfer keeps D4', {readRegister(i, 0x48, 0, 1), bitand(ftdisim('d2xx', 'mpsse', 1).LowPins, 0x10)}, {uint8(1), 0x10});
  for bad = {'D0', 'D1', 'D2', 'C9', 'X'}
    expect_raises (sprintf ('pin %s refused', bad{1}), @() configureDigitalPin (i, bad{1}, 'output'), 'i2cport:invalidValue');
  endfor
  configureDigitalPin (i, 'D7', 'output');
  expect ('D7 a digital pin without stretching', readDigitalPin (i, 'D7'), 0);
  delete (i);
  expect_clean ('digital pins');
endfunction
