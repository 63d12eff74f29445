## -*- texinfo -*-
## @deftypefn  {} {} ftdiattach_selftest ()
## @deftypefnx {} {@var{ok} =} ftdiattach_selftest ()
## Check this installation of the ftdiattach package: the module files, the
## @code{uartport}, @code{fifoport}, @code{spiport} and @code{i2cport} classes, their help texts and the
## simulated drivers in one folder, argument checking, and, with every module
## that this installation built on a simulated driver (see
## @code{ftdiattach_drivers}), attaching simulated devices again and again,
## a @code{uartport} round trip on a simulated line wired back to itself, a
## @code{fifoport} read of a simulated counter stream, started acquisition
## from a slow timed source with nothing lost, and @code{spiport} and
## @code{i2cport} transactions with a simulated flash and EEPROM.
##
## The attach checks print what the modules print, and reset the simulated
## drivers' devices and logs.  Returns true when every check passed; without
## an output, raises an error when one failed.
##
## For a process exit status (e.g. in CI):
## @example
## octave-cli --eval "pkg load ftdiattach; exit (! ftdiattach_selftest ())"
## @end example
## @seealso{ftdiattach_drivers, ftdisim, uartattach, fifoattach, uartport, fifoport}
## @end deftypefn
function ok = ftdiattach_selftest ()
  ## test's report lists skipped checks with their code; shown only when a
  ## check failed, it stays readable in the common case.
  report = [tempname() '.log'];
  cleanup = onCleanup (@() unlink (report));
  [npass, ntests, nxfail, nbug, nskip, nrtskip] = test ('ftdiattach_selftest', 'quiet', report);
  passed = npass + nxfail + nbug == ntests && ntests > 0;
  if (! passed)
    printf ('%s', fileread (report));
  endif
  printf ('ftdiattach_selftest: %d of %d checks passed', npass, ntests);
  if (nskip + nrtskip > 0)
    printf (', %d skipped (a module on a driver other than the simulated one)', nskip + nrtskip);
  endif
  printf ('\n');
  if (nargout > 0)
    ok = passed;
  elseif (! passed)
    error ('ftdiattach_selftest: a check failed (see above)');
  endif
endfunction

%!test
%! ## Octave shows a help text only from beside its module, and the modules
%! ## load the simulated drivers from their own folder.
%! assert (exist ('uartattach'), 3);
%! moddir = fileparts (which ('uartattach'));
%! ## The classes call their gateway ftdiport_io. Libraries are DLLs on Windows.
%! so = merge (ispc (), '.dll', '.so');
%! files = {'uartattach.mex', 'fifoattach.mex', 'ftdiport_io.mex', 'ftdisim.mex', ...
%!          'uartattach.m', 'fifoattach.m', 'ftdiport_io.m', 'ftdisim.m', ...
%!          '@ftdiport/ftdiport.m', '@ftdiport/write.mex', '@ftdiport/read.mex', 'uartport.m', 'uartportlist.m', 'fifoport.m', 'fifoportlist.m', 'spiport.m', 'i2cport.m', ...
%!          ['libftdi_hub' so], ['libd2xx_sim' so], ['libd3xx_sim' so], 'ftdiattach_drivers.m'};
%! missing = files(! cellfun (@(f) isfile (fullfile (moddir, f)), files));
%! assert (missing, cell (1, 0));

%!test
%! topics = {'uartattach', '[OK, HANDLE, DESC] = uartattach (DESCRIPTION)';
%!           'fifoattach', '[OK, HANDLE, DESC] = fifoattach (DESCRIPTION)';
%!           'ftdisim',    'RESULT = ftdisim (DRIVER, COMMAND, ...)';
%!           'ftdiattach_drivers', 'DRIVERS = ftdiattach_drivers ()';
%!           'ftdiport_io', 'ftdiport_io (OPERATION, OBJECT, ...)';
%!           'ftdiport',     'FTDIPORT  What uartport, fifoport, spiport and i2cport objects';
%!           'uartport',     'S = uartport(DESCRIPTION) attaches the bridge';
%!           'uartportlist', 'LIST = uartportlist() returns one struct per listed entry';
%!           'fifoport',     'F = fifoport(DESCRIPTION) attaches the bridge';
%!           'fifoportlist', 'LIST = fifoportlist() returns one struct per listed entry';
%!           'uartport.readline', 'TEXT = readline(S) waits up to the Timeout';
%!           'fifoport.getConfiguration', 'CFG = getConfiguration(F) has every field';
%!           'fifoport.start', 'start(F) keeps transfers queued on the IN pipe';
%!           'fifoport.streamStatus', 'ST = streamStatus(F) has the fields';
%!           'fifoport.capture', 'ST = capture(F, FILENAME, COUNT) writes';
%!           'spiport',      'S = spiport(DESCRIPTION) attaches the bridge';
%!           'spiport.writeRead', 'Full duplex: DATAIN = writeRead(S, DATAOUT)';
%!           'i2cport',      'I = i2cport(DESCRIPTION) attaches the bridge';
%!           'i2cport.readRegister', 'DATA = readRegister(I, ADDRESS, REGISTER, COUNT)'};
%! for k = 1:rows (topics)
%!   text = evalc (sprintf ('help %s', topics{k,1}));
%!   assert (! isempty (strfind (text, topics{k,2})), true, topics{k,1});
%! endfor

%!test
%! ## A vendor driver is an absolute path (on Windows also ftd2xx.dll from
%! ## the system folder, or FTD3XX.dll beside the modules); a simulated one,
%! ## or the D2XX layer over libftdi1, a file name beside the modules.
%! drivers = ftdiattach_drivers ();
%! so = merge (ispc (), '.dll', '.so');
%! choices = {drivers.uartattach, {['libd2xx_sim' so], 'libd2xx_libftdi.so'};
%!            drivers.fifoattach, {['libd3xx_sim' so]}};
%! moddir = fileparts (which ('uartattach'));
%! for k = 1:rows (choices)
%!   [choice, names] = choices{k,:};
%!   windows_vendor = ispc () && (strcmp (choice, 'system:ftd2xx.dll') ...
%!                                || ! isempty (regexp (choice, '^[A-Za-z]:/', 'once')));
%!   assert (any (strcmp (choice, names)) || choice(1) == '/' || windows_vendor ...
%!           || strcmp (choice, 'FTD3XX.dll'), true, choice);
%!   if (choice(1) != '/' && ! windows_vendor)
%!     assert (isfile (fullfile (moddir, choice)), true, choice);
%!   endif
%! endfor

%!test
%! ## Wrong calls are refused before any driver is touched.
%! cases = {{},             3, 'MATLAB:yprime:invalidNumInputs';
%!          {'a', 'b'},     3, 'MATLAB:yprime:invalidNumInputs';
%!          {'a'},          1, 'MATLAB:yprime:maxlhs';
%!          {1},            3, 'MATLAB:revord:inputNotString';
%!          {['ab'; 'cd']}, 3, 'MATLAB:revord:inputNotVector'};
%! for module = {'uartattach', 'fifoattach'}
%!   for k = 1:rows (cases)
%!     [args, nout, id] = cases{k,:};
%!     results = cell (1, nout);
%!     try
%!       [results{:}] = feval (module{1}, args{:});
%!       error ('%s case %d: no error', module{1}, k);
%!     catch err
%!       assert (err.identifier, id, sprintf ('%s case %d', module{1}, k));
%!     end_try_catch
%!   endfor
%! endfor

%!testif ; any (strcmp (ftdiattach_drivers ().uartattach, {'libd2xx_sim.so', 'libd2xx_sim.dll'}))
%! ## By description (the last of equal ones), the line set up; attached
%! ## again, the first handle is closed before the device is reopened.
%! ftdisim ('d2xx', 'reset');
%! ftdisim ('d2xx', 'add', 'Selftest UART');
%! ftdisim ('d2xx', 'add', 'Selftest UART B');
%! ftdisim ('d2xx', 'add', 'Selftest UART');
%! [ok, h, desc] = uartattach ('Selftest UART');
%! assert ({ok, h, desc}, {1, 4096, 'Selftest UART'});
%! setup = @(h) {sprintf('FT_Open(2)=0'), sprintf('FT_GetDriverVersion(0x%x)=0', h), ...
%!   sprintf('FT_SetLatencyTimer(0x%x,2)=0', h), sprintf('FT_GetLatencyTimer(0x%x)=0', h), ...
%!   sprintf('FT_ResetDevice(0x%x)=0', h), sprintf('FT_SetBaudRate(0x%x,230400)=0', h), ...
%!   sprintf('FT_SetDataCharacteristics(0x%x,8,0,0)=0', h)};
%! listing = {'FT_CreateDeviceInfoList()=0', 'FT_GetDeviceInfoList(3)=0'};
%! assert (ftdisim ('d2xx', 'log'), [listing, setup(4096)]');
%! ftdisim ('d2xx', 'clearlog');
%! [ok, h, desc] = uartattach ('Selftest UART');
%! assert ({ok, h, desc}, {1, 4097, 'Selftest UART'});
%! assert (ftdisim ('d2xx', 'log'), [listing, {'FT_Close(0x1000)=0'}, setup(4097)]');
%! assert (ftdisim ('d2xx', 'open'), uint64 (4097));
%! assert (ftdisim ('d2xx', 'misuse'), cell (0, 1));

%!testif ; any (strcmp (ftdiattach_drivers ().uartattach, {'libd2xx_sim.so', 'libd2xx_sim.dll'}))
%! ## A device another process holds is listed blocked and not matched.
%! ftdisim ('d2xx', 'reset');
%! ftdisim ('d2xx', 'add', struct ('Description', 'Selftest UART', 'Held', true));
%! ftdisim ('d2xx', 'add', 'Selftest UART');
%! [ok, h, desc] = uartattach ('Selftest UART');
%! assert ({ok, h, desc}, {1, 4096, 'Selftest UART'});
%! assert (ftdisim ('d2xx', 'log')(3), {'FT_Open(1)=0'});

%!testif ; any (strcmp (ftdiattach_drivers ().fifoattach, {'libd3xx_sim.so', 'libd3xx_sim.dll'}))
%! ftdisim ('d3xx', 'reset');
%! ftdisim ('d3xx', 'add', 'Selftest FIFO');
%! [ok, h, desc] = fifoattach ('Selftest FIFO');
%! assert ({ok, h, desc}, {1, 4096, 'Selftest FIFO'});
%! listing = {'FT_CreateDeviceInfoList()=0'; 'FT_GetDeviceInfoList(1)=0'};
%! assert (ftdisim ('d3xx', 'log'), [listing; {'FT_Create(0x0,0x10)=0'; 'FT_GetDriverVersion(0x1000)=0'}]);
%! ftdisim ('d3xx', 'clearlog');
%! [ok, h, desc] = fifoattach ('Selftest FIFO');
%! assert ({ok, h, desc}, {1, 4097, 'Selftest FIFO'});
%! assert (ftdisim ('d3xx', 'log'), [listing; {'FT_Close(0x1000)=0'; 'FT_Create(0x0,0x10)=0'; 'FT_GetDriverVersion(0x1001)=0'}]);
%! assert (ftdisim ('d3xx', 'open'), uint64 (4097));
%! assert (ftdisim ('d3xx', 'misuse'), cell (0, 1));

%!testif ; any (strcmp (ftdiattach_drivers ().uartattach, {'libd2xx_sim.so', 'libd2xx_sim.dll'}))
%! ## A line wired back to itself: what goes out comes back, as lines and as
%! ## values; a read the far end does not fill ends at the Timeout.
%! ftdisim ('d2xx', 'reset');
%! n = ftdisim ('d2xx', 'add', 'Selftest UART');
%! ftdisim ('d2xx', 'loopback', n, true);
%! s = uartport ('Selftest UART', 115200, 'Timeout', 2);
%! writeline (s, 'ping');
%! assert (readline (s), 'ping');
%! assert (write (s, uint16 ([1 515 65535]), 'uint16'), 6);
%! assert (read (s, 3, 'uint16'), uint16 ([1 515 65535]));
%! assert (ftdisim ('d2xx', 'tx', n), [uint8("ping\n"), uint8([1 0 3 2 255 255])]);
%! line = ftdisim ('d2xx', 'line', n);
%! assert ([line.BaudRate, line.DataBits, line.StopBits, line.Parity], [115200 8 1 0]);
%! ftdisim ('d2xx', 'loopback', n, false);
%! ftdisim ('d2xx', 'rx', n, uint8 ([7 8]));
%! s.Timeout = 0.2;
%! state = warning ('on', 'uartport:timeout');
%! lastwarn ('', '');
%! evalc ('data = read (s, 4);');   # the warning's text stays out of the report
%! warning (state);
%! [~, id] = lastwarn ();
%! assert ({data, id}, {uint8([7 8]), 'uartport:timeout'});
%! delete (s);
%! assert (s.IsOpen, false);
%! assert (ftdisim ('d2xx', 'open'), zeros (0, 1, 'uint64'));
%! assert (ftdisim ('d2xx', 'misuse'), cell (0, 1));

%!testif ; any (strcmp (ftdiattach_drivers ().fifoattach, {'libd3xx_sim.so', 'libd3xx_sim.dll'}))
%! ## The IN pipe sends a 32-bit little-endian counter: a block read as words
%! ## is the counter, the next read goes on where it ended; what is written
%! ## reaches the OUT pipe.
%! ftdisim ('d3xx', 'reset');
%! n = ftdisim ('d3xx', 'add', 'Selftest FIFO');
%! ftdisim ('d3xx', 'source', n, 'counter');
%! f = fifoport ('Selftest FIFO', 'Timeout', 2);
%! assert (read (f, 2^18, 'uint32'), uint32 (0:2^18-1));
%! assert (read (f, 8), uint8 ([0 0 4 0 1 0 4 0]));
%! block = uint8 (mod (0:4095, 251));
%! assert (write (f, block), 4096);
%! sink = ftdisim ('d3xx', 'sink', n);
%! assert ({sink.Count, sink.Last}, {4096, block});
%! assert ({f.NumBytesRead, f.NumBytesWritten}, {2^20 + 8, 4096});
%! delete (f);
%! assert (ftdisim ('d3xx', 'open'), zeros (0, 1, 'uint64'));
%! assert (ftdisim ('d3xx', 'misuse'), cell (0, 1));

%!testif ; any (strcmp (ftdiattach_drivers ().fifoattach, {'libd3xx_sim.so', 'libd3xx_sim.dll'}))
%! ## Started acquisition from a slow timed source: transfers stay queued
%! ## while the script pauses, so the device FIFO (16 KiB) is drained into
%! ## the ring and nothing is lost; stop leaves the ring readable.
%! ftdisim ('d3xx', 'reset');
%! n = ftdisim ('d3xx', 'add', 'Selftest FIFO');
%! ftdisim ('d3xx', 'source', n, 'counter');
%! ftdisim ('d3xx', 'timed', n, 4e6);
%! f = fifoport ('Selftest FIFO', 'Timeout', 2);
%! f.BufferSize = 8 * 2^20;
%! start (f);
%! pause (0.3);
%! assert (f.NumBytesAvailable > 16384);
%! assert (read (f, 2^18, 'uint32'), uint32 (0:2^18-1));
%! ## Before stop: once nothing is queued, the source goes on into a full FIFO.
%! d = ftdisim ('d3xx', 'drops', n);
%! stop (f);
%! st = streamStatus (f);
%! assert ({st.Running, st.BytesDropped, st.LastError, d.Dropped}, {false, 0, '', 0});
%! assert (st.BytesReceived, st.BytesRead + st.BufferFill);
%! assert (f.NumBytesAvailable, st.BufferFill);
%! delete (f);
%! assert (ftdisim ('d3xx', 'open'), zeros (0, 1, 'uint64'));
%! assert (ftdisim ('d3xx', 'misuse'), cell (0, 1));

%!testif ; any (strcmp (ftdiattach_drivers ().uartattach, {'libd2xx_sim.so', 'libd2xx_sim.dll'}))
%! ## An SPI flash and an I2C EEPROM on simulated FT232H bridges: the JEDEC
%! ## ID, a page programmed and read back; a scan, a page written, polled
%! ## until the EEPROM acknowledges again, read back; each transaction one
%! ## USB round trip.
%! ftdisim ('d2xx', 'reset');
%! n = ftdisim ('d2xx', 'add', struct ('Description', 'Selftest SPI', 'Type', 8));
%! ftdisim ('d2xx', 'attach', n, 'spiflash', struct ());
%! s = spiport ('Selftest SPI', 'BitRate', 10e6);
%! assert ({writeRead(s, [0x9F 0 0 0]), s.ActualBitRate}, {uint8([255 0xEF 0x40 0x14]), 10e6});
%! write (s, 6);
%! write (s, [2 0 0 0 1:16]);
%! do
%!   status = writeRead (s, [5 0]);
%! until (bitand (status(2), 1) == 0)
%! trips = ftdisim ('d2xx', 'mpsse', n).RoundTrips;
%! assert (writeRead (s, [3 0 0 0 zeros(1, 16)])(5:end), uint8 (1:16));
%! assert (ftdisim ('d2xx', 'mpsse', n).RoundTrips - trips, 1);
%! delete (s);
%! n = ftdisim ('d2xx', 'add', struct ('Description', 'Selftest I2C', 'Type', 8));
%! ftdisim ('d2xx', 'attach', n, 'eeprom', struct ());
%! i = i2cport ('Selftest I2C', 'BitRate', 400e3);
%! assert (scanI2CBus (i), 80);   # (0x50 would be a uint8 in Octave)
%! writeRegister (i, 0x50, 0x10, 1:8);
%! for k = 1:1000
%!   try
%!     write (i, 0x50, []);
%!     break;
%!   catch err
%!     assert (err.identifier, 'i2cport:nack');
%!   end_try_catch
%! endfor
%! assert (readRegister (i, 0x50, 0x10, 8), uint8 (1:8));
%! delete (i);
%! assert (ftdisim ('d2xx', 'open'), zeros (0, 1, 'uint64'));
%! assert (ftdisim ('d2xx', 'misuse'), cell (0, 1));
