classdef spiport < ftdiport
  % SPIPORT  SPI master through the MPSSE engine of an FTDI high-speed bridge.
  %   S = spiport(DESCRIPTION) attaches the bridge whose listed description
  %   is exactly DESCRIPTION (through uartattach, whose listing is printed),
  %   puts its MPSSE engine in charge of the pins and sets the bus up:
  %   BitRate 1e6, SPIMode 0, "msb-first", chip select on D3, active low.
  %   S = spiport(DESCRIPTION, NAME, VALUE, ...) sets any of BitRate (bits
  %   per second), SPIMode (0: clock idles low, 2: idles high; 1 and 3 are
  %   refused, the engine has no native way to clock them), BitOrder
  %   ("msb-first", "lsb-first"), ChipSelectPin ("D3".."D7", "C0".."C7"),
  %   ChipSelectActive ("low", "high"), Timeout (seconds, Inf: no limit),
  %   Tag and UserData; names in any case. S = spiport() lists the devices
  %   and asks for a number.
  %
  %   An MPSSE exists on the FT232H, on channels A and B of the FT2232H and
  %   FT4232H (descriptions ending in " A", " B") and on channel A of the
  %   FT2232C/D. Pins: D0 SCK, D1 MOSI, D2 MISO, chip select as set; the
  %   other pins of the channel are digital pins (configureDigitalPin).
  %
  %   Errors: spiport:notSupported (the device has no MPSSE, named by its
  %   chip, and is not attached; or its engine did not answer),
  %   spiport:invalidValue, spiport:timeout (the engine's answer did not
  %   come within the Timeout: nothing is returned, the engine is
  %   synchronised again before the next call), spiport:notFound,
  %   spiport:notAttached, spiport:driverUnavailable, spiport:driverError,
  %   spiport:staleHandle, spiport:closed.
  %
  %   Methods: writeRead, write, read, configureDigitalPin, writeDigitalPin,
  %   readDigitalPin, delete; see "help spiport.METHOD".
  %   Properties: Description, Handle, IsOpen, BitRate, ActualBitRate,
  %   SPIMode, BitOrder, ChipSelectPin, ChipSelectActive, Timeout, Tag,
  %   UserData.
  %
  %   Example:
  %     s = spiport('Single RS232-HS', 'BitRate', 10e6);
  %     id = writeRead(s, [0x9F 0 0 0]);   % a flash's JEDEC ID
  %     delete(s)
  %
  %   See also i2cport, uartport, uartattach.

  properties (Dependent)
    BitRate           % bits per second asked for (see ActualBitRate)
    SPIMode           % 0 (clock idles low) or 2 (idles high)
    BitOrder          % "msb-first" or "lsb-first"
    ChipSelectPin     % "D3".."D7", "C0".."C7"
    ChipSelectActive  % "low" or "high"
  end

  properties (Dependent, SetAccess = private)
    ActualBitRate     % the fastest rate the engine makes not above BitRate
  end

  methods
    function s = spiport(varargin)
      s@ftdiport('spi', varargin);
    end

    function dataIn = writeRead(s, varargin)
      % WRITEREAD  Full duplex: DATAIN = writeRead(S, DATAOUT).
      %   Chip select is asserted once, the bytes of DATAOUT (numbers 0 to
      %   255 of any numeric class, or char) go out while as many come in,
      %   returned as a uint8 row; then chip select is released. Any length:
      %   it is one transaction, one USB round trip.
      dataIn = ftdiport_io('writeRead', s.Port, varargin{:});
    end

    function write(s, varargin)
      % WRITE  Send bytes: write(S, DATA), under one chip-select assertion;
      %   what comes in meanwhile is not kept.
      ftdiport_io('write', s.Port, varargin{:});
    end

    function data = read(s, varargin)
      % READ  Receive bytes: DATA = read(S, COUNT) clocks COUNT bytes in
      %   (zeros go out) under one chip-select assertion; a uint8 row.
      data = ftdiport_io('read', s.Port, varargin{:});
    end

    function configureDigitalPin(s, varargin)
      % CONFIGUREDIGITALPIN  configureDigitalPin(S, PIN, MODE).
      %   PIN "D3".."D7" or "C0".."C7" (any case; not the chip select, not
      %   a pin the channel lacks), MODE "input" or "output". Every pin but
      %   the bus is an input until configured; a pin command never moves
      %   the bus pins.
      ftdiport_io('configureDigitalPin', s.Port, varargin{:});
    end

    function writeDigitalPin(s, varargin)
      % WRITEDIGITALPIN  writeDigitalPin(S, PIN, VALUE): VALUE 0, 1 or
      %   logical, on a pin configured as an output.
      ftdiport_io('writeDigitalPin', s.Port, varargin{:});
    end

    function value = readDigitalPin(s, varargin)
      % READDIGITALPIN  VALUE = readDigitalPin(S, PIN): the pin's level,
      %   a double 0 or 1.
      value = ftdiport_io('readDigitalPin', s.Port, varargin{:});
    end

    function disp(s)
      % DISP  A short summary of the object.
      disp_head(s);
      fprintf('    BitRate %.17g (actual %.17g), SPIMode %d, BitOrder %s\n', ...
              s.BitRate, s.ActualBitRate, s.SPIMode, s.BitOrder);
      fprintf('    ChipSelectPin %s, active %s, Timeout %g s\n', ...
              s.ChipSelectPin, s.ChipSelectActive, s.Timeout);
    end

    function v = get.BitRate(s)
      v = s.Settings.BitRate;
    end

    function set.BitRate(s, v)
      s.Settings.BitRate = ftdiport_io('set', s.Port, 'BitRate', v);
    end

    function v = get.ActualBitRate(s)
      v = answer_or_zero(s, 'actualBitRate');
    end

    function v = get.SPIMode(s)
      v = s.Settings.SPIMode;
    end

    function set.SPIMode(s, v)
      s.Settings.SPIMode = ftdiport_io('set', s.Port, 'SPIMode', v);
    end

    function v = get.BitOrder(s)
      v = s.Settings.BitOrder;
    end

    function set.BitOrder(s, v)
      s.Settings.BitOrder = ftdiport_io('set', s.Port, 'BitOrder', v);
    end

    function v = get.ChipSelectPin(s)
      v = s.Settings.ChipSelectPin;
    end

    function set.ChipSelectPin(s, v)
      s.Settings.ChipSelectPin = ftdiport_io('set', s.Port, 'ChipSelectPin', v);
    end

    function v = get.ChipSelectActive(s)
      v = s.Settings.ChipSelectActive;
    end

    function set.ChipSelectActive(s, v)
      s.Settings.ChipSelectActive = ftdiport_io('set', s.Port, 'ChipSelectActive', v);
    end
  end
end
