function mpsse_wire_test ()
  ## The wire as code that is not ours reads it: spiport and i2cport
  ## transactions recorded by the simulator as VCD and decoded by sigrok-cli's
  ## SPI and I2C decoders (tests/sigrok/vcd_decode). The transfers decoded
  ## must be the ones the script asked for, and the clock period the one
  ## ActualBitRate promises.
  here = fileparts (mfilename ('fullpath'));
  decode = fullfile (here, '..', 'sigrok', 'vcd_decode');
  [status, ~] = system ('command -v sigrok-cli');
  if (status != 0)
    expect ('sigrok-cli is installed (tools/install-deps)', false, true);
    return;
  endif
  vcd = [tempname() '.vcd'];
  cleanup = onCleanup (@() unlink_if (vcd));
  spi_cases (decode, vcd);
  i2c_cases (decode, vcd);
  pins_without_glitches (vcd);
endfunction

function unlink_if (f)
  if (exist (f, 'file'))
    unlink (f);
  endif
endfunction

function lines = decoded (decode, vcd, varargin)
  [status, text] = system (sprintf ('"%s" "%s" %s', decode, vcd, strjoin (varargin, ' ')));
  if (status != 0)
    lines = {sprintf('vcd_decode failed: %s', text)};
    return;
  endif
  lines = strsplit (strtrim (text), "\n");
endfunction

function ok = period_matches (decode, vcd, rate)
  ## The median time between rising clock edges is the period of RATE, to
  ## the file's resolution (1 ns: a finer one makes sigrok crawl).
  text = decoded (decode, vcd, 'period', 'D0');
  parts = sscanf (text{1}, 'median %f min %f count %d');
  ok = abs (parts(1) - 1 / rate) <= 1e-9 * (1 + 1e-9);
endfunction

function s = hexes (bytes)
  s = strjoin (cellstr (dec2hex (bytes, 2))', ' ');
endfunction

function spi_cases (decode, vcd)
  ## mode, bit order, rate asked, chip select, its polarity, what the
  ## script sends, and the flash's mode (the flash answers in mode 0 only).
  cases = {
    0, 'msb-first', 1e6, 'D3', 'low', [0x9F 0 0 0], 0
    2, 'msb-first', 7e6, 'D3', 'low', [0x9F 0 0 0], 2
    0, 'lsb-first', 123456, 'D4', 'high', [0xA5 0x01 0x80], 0
    2, 'lsb-first', 2e6, 'C2', 'low', uint8(1:9), 0
  };
  for k = 1:rows (cases)
    [mode, order, rate, cs, active, data, flash_mode] = cases{k,:};
    label = sprintf ('SPI mode %d %s %g Hz CS %s active %s', mode, order, rate, cs, active);
    sim_setup ('d2xx', {struct('Description', 'Single RS232-HS', 'Type', 8)});
    ftdisim ('d2xx', 'attach', 1, 'spiflash', struct ('Mode', flash_mode));
    s = quietly (@() spiport ('Single RS232-HS', 'SPIMode', mode, 'BitOrder', order, 'BitRate', rate, ...
                              'ChipSelectPin', cs, 'ChipSelectActive', active));
    ftdisim ('d2xx', 'vcd', 1, vcd);
    got = writeRead (s, data);
    write (s, [1 2]);
    ftdisim ('d2xx', 'vcd', 1, '');
    options = sprintf ('clk=D0:mosi=D1:miso=D2:cs=%s:cpol=%d:cpha=0:bitorder=%s:cs_polarity=active-%s', ...
                       cs, mode / 2, order, active);
    expect ([label ': decoded'], decoded (decode, vcd, 'spi', options), ...
            {sprintf('mosi %s miso %s', hexes (data), hexes (got)), sprintf('mosi 01 02 miso %s', ...
             hexes (uint8 ([255 255])))});
    expect ([label ': clock period'], period_matches (decode, vcd, s.ActualBitRate), true);
    delete (s);
  endfor
endfunction

function i2c_cases (decode, vcd)
  for c = {100e3, 400e3, 1e6}
    rate = c{1};
    label = sprintf ('I2C %g Hz', rate);
    sim_setup ('d2xx', {struct('Description', 'Single RS232-HS', 'Type', 8)});
    ftdisim ('d2xx', 'attach', 1, 'i2cregs', struct ('Address', 0x48));
    i = quietly (@() i2cport ('Single RS232-HS', 'BitRate', rate));
    ftdisim ('d2xx', 'vcd', 1, vcd);
    writeRegister (i, 0x48, 0x10, [0xDE 0xAD]);
    got = readRegister (i, 0x48, 0x10, 2);
    try
      write (i, 0x51, 7);
    catch
    end_try_catch
    ftdisim ('d2xx', 'vcd', 1, '');
    expect ([label ': read back'], got, uint8 ([0xDE 0xAD]));
    expect ([label ': decoded'], decoded (decode, vcd, 'i2c'), ...
            {'S W48 A 10 A DE A AD A P', 'S W48 A 10 A Sr R48 A DE A AD N P', 'S W51 N 07 N P'});
    expect ([label ': SCL period'], period_matches (decode, vcd, i.ActualBitRate), true);
    delete (i);
  endfor
endfunction

function n = changes (vcd, pin)
  ## How often PIN changes in the VCD file after its initial values.
  text = fileread (vcd);
  id = regexp (text, ['\$var wire 1 (\S+) ' pin ' \$end'], 'tokens', 'once'){1};
  body = text(strfind (text, '$dumpvars')(1):end);
  body = body(strfind (body, '$end')(1) + 4:end);
  lines = strsplit (body, "\n");
  n = sum (strcmp (lines, ['0' id]) | strcmp (lines, ['1' id]));
endfunction

function pins_without_glitches (vcd)
  ## Digital pins configured, driven and read on both objects: the bus pins
  ## and the chip select never move, the pins driven move as often as they
  ## were written.
  for kind = {'spi', 'i2c'}
    sim_setup ('d2xx', {struct('Description', 'Single RS232-HS', 'Type', 8)});
    if (strcmp (kind{1}, 'spi'))
      ftdisim ('d2xx', 'attach', 1, 'spiflash', struct ());
      o = quietly (@() spiport ('Single RS232-HS', 'SPIMode', 2));
    else
      ftdisim ('d2xx', 'attach', 1, 'i2cregs', struct ());
      o = quietly (@() i2cport ('Single RS232-HS'));
    endif
    ftdisim ('d2xx', 'vcd', 1, vcd);
    configureDigitalPin (o, 'D5', 'output');
    writeDigitalPin (o, 'D5', 1);
    configureDigitalPin (o, 'C3', 'output');
    writeDigitalPin (o, 'C3', 1);
    readDigitalPin (o, 'D6');
    writeDigitalPin (o, 'D5', 0);
    configureDigitalPin (o, 'D5', 'input');
    ftdisim ('d2xx', 'vcd', 1, '');
    label = [kind{1} 'port pins'];
    expect ([label ': D0-D3 never move'], cellfun (@(p) changes (vcd, p), {'D0', 'D1', 'D2', 'D3'}), [0 0 0 0]);
    ## D5: pulled up as an input, 0 as an output, 1, 0, pulled up again.
    expect ([label ': D5 and C3 move as written'], cellfun (@(p) changes (vcd, p), {'D5', 'C3'}), [4 2]);
    delete (o);
  endfor
endfunction
