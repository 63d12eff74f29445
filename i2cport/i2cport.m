classdef i2cport < ftdiport
  % I2CPORT  I2C master through the MPSSE engine of an FTDI high-speed bridge.
  %   I = i2cport(DESCRIPTION) attaches the bridge whose listed description
  %   is exactly DESCRIPTION (through uartattach, whose listing is printed),
  %   puts its MPSSE engine in charge of the pins, sets the bus up at
  %   100 kHz and checks that it is free.
  %   I = i2cport(DESCRIPTION, NAME, VALUE, ...) sets any of BitRate (SCL
  %   bits per second; 100e3, 400e3 and 1e6 are the usual ones),
  %   ClockStretching (true: the clock waits for devices that hold SCL low;
  %   FT232H only, with SCL wired to D7 as well as D0: other chips raise
  %   i2cport:notSupported), Timeout (seconds, Inf: no limit), Tag and
  %   UserData; names in any case. I = i2cport() lists the devices and asks
  %   for a number.
  %
  %   Pins: D0 SCL, D1 SDA (driven), D2 SDA (read: wire D1 and D2
  %   together), both with pull-ups; D7 SCL read back with ClockStretching.
  %   The other pins of the channel are digital pins. Addresses are 7-bit,
  %   0x08 to 0x77; a register is one byte; results are uint8 rows.
  %
  %   Each transfer reads the pins first: when SDA is held low, nine clocks
  %   and a STOP try to free the bus, and i2cport:busBusy is raised if it
  %   stays low (also while the object is made: then nothing stays open).
  %   A byte or address not acknowledged raises i2cport:nack, naming the
  %   address and how many bytes were acknowledged, after a STOP. Other
  %   errors: i2cport:notSupported (no MPSSE on the device: named by its
  %   chip, not attached), i2cport:invalidValue, i2cport:timeout,
  %   i2cport:notFound, i2cport:notAttached, i2cport:driverUnavailable,
  %   i2cport:driverError, i2cport:staleHandle, i2cport:closed.
  %
  %   Methods: scanI2CBus, write, read, writeRead, readRegister,
  %   writeRegister, configureDigitalPin, writeDigitalPin, readDigitalPin,
  %   delete; see "help i2cport.METHOD".
  %   Properties: Description, Handle, IsOpen, BitRate, ActualBitRate,
  %   ClockStretching, Timeout, Tag, UserData.
  %
  %   Example:
  %     i = i2cport('Single RS232-HS', 'BitRate', 400e3);
  %     found = scanI2CBus(i)
  %     t = readRegister(i, 0x48, 0, 2);   % two bytes from register 0
  %     delete(i)
  %
  %   See also spiport, uartport, uartattach.

  properties (Dependent)
    BitRate           % SCL bits per second asked for (see ActualBitRate)
    ClockStretching   % true: SCL waits for devices (FT232H, SCL on D7)
  end

  properties (Dependent, SetAccess = private)
    ActualBitRate     % the fastest SCL rate the engine makes not above BitRate
  end

  methods
    function i = i2cport(varargin)
      i@ftdiport('i2c', varargin);
    end

    function addresses = scanI2CBus(i)
      % SCANI2CBUS  ADDRESSES = scanI2CBus(I): the 7-bit addresses from
      %   0x08 to 0x77 that acknowledge, as a double row (1x0 when none).
      addresses = ftdiport_io('scan', i.Port);
    end

    function write(i, varargin)
      % WRITE  write(I, ADDRESS, DATA): START, the address for writing, the
      %   bytes of DATA (numbers 0 to 255 of any numeric class, or char),
      %   STOP. Empty DATA sends the address alone: a way to poll a busy
      %   device (an EEPROM during its write cycle) until it acknowledges.
      ftdiport_io('write', i.Port, varargin{:});
    end

    function data = read(i, varargin)
      % READ  DATA = read(I, ADDRESS, COUNT): COUNT bytes (1 or more),
      %   each acknowledged but the last; a uint8 row.
      data = ftdiport_io('read', i.Port, varargin{:});
    end

    function data = writeRead(i, varargin)
      % WRITEREAD  DATA = writeRead(I, ADDRESS, DATAOUT, COUNT): DATAOUT
      %   written, a repeated START, COUNT bytes read; one round trip.
      data = ftdiport_io('writeRead', i.Port, varargin{:});
    end

    function data = readRegister(i, varargin)
      % READREGISTER  DATA = readRegister(I, ADDRESS, REGISTER, COUNT): the
      %   register number written, a repeated START, COUNT bytes read
      %   (default 1); a uint8 row.
      data = ftdiport_io('readRegister', i.Port, varargin{:});
    end

    function writeRegister(i, varargin)
      % WRITEREGISTER  writeRegister(I, ADDRESS, REGISTER, DATA): the
      %   register number, then DATA's bytes, in one transfer.
      ftdiport_io('writeRegister', i.Port, varargin{:});
    end

    function configureDigitalPin(i, varargin)
      % CONFIGUREDIGITALPIN  configureDigitalPin(I, PIN, MODE).
      %   PIN "D3".."D7" or "C0".."C7" (any case; not D7 with
      %   ClockStretching, not a pin the channel lacks), MODE "input" or
      %   "output". Every pin but the bus is an input until configured; a
      %   pin command never moves the bus pins.
      ftdiport_io('configureDigitalPin', i.Port, varargin{:});
    end

    function writeDigitalPin(i, varargin)
      % WRITEDIGITALPIN  writeDigitalPin(I, PIN, VALUE): VALUE 0, 1 or
      %   logical, on a pin configured as an output.
      ftdiport_io('writeDigitalPin', i.Port, varargin{:});
    end

    function value = readDigitalPin(i, varargin)
      % READDIGITALPIN  VALUE = readDigitalPin(I, PIN): the pin's level,
      %   a double 0 or 1.
      value = ftdiport_io('readDigitalPin', i.Port, varargin{:});
    end

    function disp(i)
      % DISP  A short summary of the object.
      disp_head(i);
      fprintf('    BitRate %.17g (actual %.17g), ClockStretching %d, Timeout %g s\n', ...
              i.BitRate, i.ActualBitRate, i.ClockStretching, i.Timeout);
    end

    function v = get.BitRate(i)
      v = i.Settings.BitRate;
    end

    function set.BitRate(i, v)
      i.Settings.BitRate = ftdiport_io('set', i.Port, 'BitRate', v);
    end

    function v = get.ActualBitRate(i)
      v = answer_or_zero(i, 'actualBitRate');
    end

    function v = get.ClockStretching(i)
      v = i.Settings.ClockStretching;
    end

    function set.ClockStretching(i, v)
      i.Settings.ClockStretching = ftdiport_io('set', i.Port, 'ClockStretching', v);
    end
  end
end
