classdef fifoport < ftdiport
  % FIFOPORT  Stream data to and from an FT600/FT601 FIFO bridge (D3XX).
  %   F = fifoport(DESCRIPTION) attaches the bridge whose listed description
  %   is exactly DESCRIPTION (through fifoattach, whose listing is printed)
  %   on channel 1: it writes to OUT pipe 0x02 and reads from IN pipe 0x82.
  %   F = fifoport(DESCRIPTION, NAME, VALUE, ...) sets any of Channel (1-4:
  %   OUT pipe 0x01 + channel, IN pipe 0x81 + channel), Timeout (seconds,
  %   default 5, Inf: no limit), ByteOrder ("little-endian", "big-endian"),
  %   Tag and UserData; names in any case.
  %   F = fifoport() lists the devices and asks for a number.
  %   BufferSize (bytes, default 134217728: a third of a second at the
  %   link's 400 MB/s) sizes the ring continuous acquisition fills.
  %
  %   Large transfers are split into driver calls of at most 1 MiB, and
  %   Ctrl-C is answered between them. A call that ends short returns what
  %   was moved, with the warning fifoport:timeout; a pipe that timed out
  %   is aborted before anything else moves on it (on hardware, bytes in
  %   flight at an abort may be lost).
  %
  %   Continuous acquisition: start(F) keeps transfers queued on the IN pipe
  %   from a thread of its own, into a ring of BufferSize bytes, so that the
  %   device never waits for the script; read and flush then work on the
  %   ring, and stop(F) ends it. capture(F, FILE, COUNT) streams to a file.
  %   What the ring has no room for is dropped in whole transfers and
  %   counted (streamStatus, and the warning fifoport:overrun on the read
  %   that follows the gap); what the device's own FIFO drops while nothing
  %   is queued only the gateware can tell (a counter or an overflow flag in
  %   the stream).
  %
  %   Errors: fifoport:notFound (with what is listed), fifoport:invalidValue,
  %   fifoport:notAttached, fifoport:driverUnavailable, fifoport:driverError
  %   ("FT_ReadPipe: status 30 (FT_DEVICE_NOT_CONNECTED)" when unplugged),
  %   fifoport:staleHandle (fifoattach or another fifoport attached the
  %   device again), fifoport:closed (after delete), fifoport:fileError
  %   (capture). Warnings: fifoport:timeout, fifoport:overrun,
  %   fifoport:stopped (acquisition ended by an error or an unplug),
  %   fifoport:abortFailed.
  %
  %   Methods: write, read, flush, start, stop, streamStatus, capture,
  %   getConfiguration, delete; see "help fifoport.METHOD". Properties:
  %   Description, Handle, IsOpen, Channel, Timeout, ByteOrder, BufferSize,
  %   NumBytesAvailable, NumBytesRead, NumBytesWritten, Tag, UserData.
  %
  %   Example:
  %     f = fifoport('FTDI SuperSpeed-FIFO Bridge');
  %     block = read(f, 1048576 / 4, 'uint32');
  %     write(f, uint8(1:255));
  %     delete(f)
  %
  %   See also fifoportlist, fifoattach, uartport.

  properties (Dependent)
    ByteOrder         % "little-endian" or "big-endian", for multi-byte values
    BufferSize        % bytes of the ring continuous acquisition fills
  end

  properties (Dependent, SetAccess = private)
    Channel           % 1-4: the pipes the object moves data on
    NumBytesAvailable % bytes there to read: in the ring, and held back by a read
    NumBytesRead      % bytes read since the open
    NumBytesWritten   % bytes the driver took since the open
  end

  methods
    function f = fifoport(varargin)
      f@ftdiport('fifo', varargin);
    end

    function v = get.ByteOrder(obj)
      v = obj.Settings.ByteOrder;
    end

    function set.ByteOrder(obj, v)
      obj.Settings.ByteOrder = ftdiport_io('set', obj.Port, 'ByteOrder', v);
    end

    function flush(f, varargin)
      % FLUSH  Drop what was received and not read.
      %   flush(F) or flush(F, "input") empties the ring and, when
      %   acquisition is not running, what the IN pipe holds (FT_FlushPipe).
      %   Flushed bytes count neither as read nor as dropped.
      ftdiport_io('flush', f.Port, varargin{:});
    end

    function start(f)
      % START  Begin continuous acquisition on the IN pipe.
      %   start(F) keeps transfers queued on the IN pipe at all times, from a
      %   thread of its own, into a ring of BufferSize bytes: the device
      %   never waits for the script, full ring or not. While it runs, read
      %   and flush work on the ring (read waits up to the Timeout as ever),
      %   write works on the OUT pipe, and NumBytesAvailable tells what is
      %   there to read. What arrives while the ring is full is dropped in
      %   whole transfers and counted (see streamStatus); the read whose data
      %   follows such a gap warns fifoport:overrun with the bytes dropped,
      %   the stream offset of the first gap and the value it comes before.
      %   A source that sends nothing is no error; the bytes of a transfer
      %   it leaves part-filled reach the ring within 0.1 s.
      %   When the driver fails or the device is unplugged, acquisition
      %   ends: what the ring holds stays readable (the read that gets less
      %   than asked warns fifoport:stopped, saying why), and the read that
      %   then finds it empty raises fifoport:driverError.
      %   start on a running object does nothing; after stop it keeps what
      %   the ring holds and the counters.
      ftdiport_io('start', f.Port);
    end

    function stop(f)
      % STOP  End continuous acquisition.
      %   stop(F) ends the queued transfers and the thread. What the ring
      %   holds stays readable: reads take it first, then go back to the
      %   pipe. A failing abort warns fifoport:abortFailed (naming the call
      %   and its status); the thread ends anyway. Harmless when stopped.
      ftdiport_io('stop', f.Port);
    end

    function st = streamStatus(f)
      % STREAMSTATUS  The state and counters of continuous acquisition.
      %   ST = streamStatus(F) has the fields Running (true while
      %   transfers are queued), BytesReceived (every byte that reached the
      %   ring since the first start, kept or dropped: the stream offsets
      %   count these), BytesRead (handed to reads and capture), BytesDropped,
      %   Gaps (one row [offset, bytes] per run of dropped bytes, the first
      %   1,000), BufferFill and PeakBufferFill (bytes in the ring, now and
      %   at most), TransfersQueued, and LastError (the driver call and
      %   status that ended acquisition, '' when none).
      st = ftdiport_io('streamstatus', f.Port);
    end

    function st = capture(f, filename, count)
      % CAPTURE  Stream bytes of the IN pipe straight into a file.
      %   ST = capture(F, FILENAME, COUNT) writes COUNT bytes (Inf: until
      %   Ctrl-C) to FILENAME, created or replaced, without passing them
      %   through Octave. On a running object it takes from the ring (what
      %   it holds first) and leaves acquisition running; otherwise it runs
      %   acquisition for its own time. Progress shows at most four times a
      %   second (bytes, MB/s, ring fill, dropped), and one closing line.
      %   ST has the fields File, BytesWritten, BytesDropped, Gaps (rows
      %   [stream offset, bytes] of what was dropped between the bytes
      %   written), Seconds and MBps. Ctrl-C closes the file holding exactly
      %   the bytes captured until then, and the interrupt goes on. A file
      %   that cannot be written raises fifoport:fileError naming it and the
      %   system's reason; acquisition is then stopped, and the file holds
      %   what the message says.
      if nargin < 3
        error('fifoport:invalidValue', 'fifoport: capture(f, filename, count)');
      end
      st = ftdiport_io('capture', f.Port, filename, count);
    end

    function cfg = getConfiguration(f)
      % GETCONFIGURATION  The chip configuration record, as a struct.
      %   CFG = getConfiguration(F) has every field of the record, numbers
      %   as their integer classes and StringDescriptors as 1x128 uint8, and
      %   its three USB string descriptors decoded: Manufacturer,
      %   ProductDescription and SerialNumber (text, UTF-8). A malformed
      %   descriptor leaves its text and those after it empty.
      cfg = ftdiport_io('configuration', f.Port);
    end

    function disp(f)
      % DISP  A short summary of the object.
      disp_head(f);
      fprintf('    Channel %d (OUT pipe 0x%02X, IN pipe 0x%02X), Timeout %g s, ByteOrder %s\n', ...
              f.Channel, 1 + f.Channel, 129 + f.Channel, f.Timeout, f.ByteOrder);
      fprintf('    NumBytesRead %d, NumBytesWritten %d, BufferSize %d, NumBytesAvailable %d\n', ...
              f.NumBytesRead, f.NumBytesWritten, f.BufferSize, f.NumBytesAvailable);
    end

    function v = get.BufferSize(f)
      v = f.Settings.BufferSize;
    end

    function set.BufferSize(f, v)
      % Settable while acquisition is not running.
      f.Settings.BufferSize = ftdiport_io('set', f.Port, 'BufferSize', v);
    end

    function v = get.NumBytesAvailable(f)
      v = answer_or_zero(f, 'bytesavailable');
    end

    function v = get.Channel(f)
      v = f.Settings.Channel;
    end

    function v = get.NumBytesRead(f)
      [~, v] = ftdiport_io('counters', f.Port, f.Counted(1), f.Counted(2));
    end

    function v = get.NumBytesWritten(f)
      v = ftdiport_io('counters', f.Port, f.Counted(1), f.Counted(2));
    end
  end
end
