function fifoport_acquisition_test ()
  ## Continuous acquisition and capture of a fifoport on the simulated D3XX:
  ## the properties, reads and flushes on the ring, overruns counted at their
  ## stream offsets, seeded rounds with random pauses of the script where the
  ## reported gaps account for every gap in the counter, start/stop/start,
  ## an idle source, unplug and re-attach while started, capture into files
  ## that can and cannot be written, capture when acquisition fails, and
  ## driver failures.
  ## FIFO_ACQ_SECONDS (default 1.5) is each seeded round's length,
  ## FIFO_ACQ_ROUNDS (default 3) their number, from seed FIFO_ACQ_SEED;
  ## FIFO_ACQ_RATE_SCALE (default 1) scales the timed source's rates down
  ## where the machine is slowed (sanitizers, valgrind).
  warning ('off', 'fifoport:timeout');
  properties_and_defaults ();
  reads_on_the_ring ();
  overrun_warning ();
  flushing ();
  held_back_bytes ();
  seeded_rounds ();
  timed_source ();
  idle_source ();
  unplug_while_started ();
  reattach_while_started ();
  delete_while_started ();
  clear_and_exit_while_started ();
  capture_to_files ();
  capture_errors ();
  capture_when_acquisition_fails ();
  driver_failures ();
endfunction

## --- fixtures -----------------------------------------------------------

function f = counting (varargin)
  ## "FIFO A" whose IN pipe sends the 32-bit counter at RATE bytes/s (0:
  ## unlimited); the object made with the rest of the arguments.
  sim_setup ('d3xx', {struct('Description', 'FIFO A', 'Type', 601)});
  ftdisim ('d3xx', 'source', 1, 'counter');
  f = quietly (@() fifoport ('FIFO A', varargin{:}));
endfunction

function expect_clean (label)
  expect ([label ': no misuse'], ftdisim ('d3xx', 'misuse'), cell (0, 1));
  expect ([label ': nothing left open'], ftdisim ('d3xx', 'open'), zeros (0, 1, 'uint64'));
endfunction

function v = counter_bytes (first, n)
  ## Bytes FIRST .. FIRST+N-1 of the 32-bit little-endian counter stream.
  if (n == 0)
    v = zeros (1, 0, 'uint8');
    return;
  endif
  words = uint32 (floor (first / 4):floor ((first + n - 1) / 4));
  bytes = typecast (words, 'uint8');
  v = bytes(mod (first, 4) + (1:n));
endfunction

function v = from_source (device_gaps, package_gaps, n)
  ## The first N bytes a script reads of the timed counter: the source's
  ## bytes less those the device dropped (DEVICE_GAPS, rows [source offset,
  ## bytes]) make the stream; the stream less the PACKAGE_GAPS (rows
  ## [stream offset, bytes]) is what reaches the script.
  ## segments of the stream: [stream offset, source offset]
  segments = zeros (0, 2);
  src = 0;
  at = 0;
  for g = device_gaps'
    segments(end + 1, :) = [at, src];
    at += g(1) - src;
    src = g(1) + g(2);
  endfor
  segments(end + 1, :) = [at, src];
  v = zeros (1, n, 'uint8');
  filled = 0;
  at = 0;
  for g = [package_gaps; Inf 0]'
    upto = min (g(1), at + n - filled);      # stream bytes [at, upto) are read
    while (at < upto)
      k = find (segments(:, 1) <= at, 1, 'last');
      last = upto;
      if (k < rows (segments))
        last = min (upto, segments(k + 1, 1));
      endif
      v(filled + (1:last - at)) = counter_bytes (segments(k, 2) + at - segments(k, 1), last - at);
      filled += last - at;
      at = last;
    endwhile
    if (filled == n)
      break;
    endif
    at = g(1) + g(2);
  endfor
endfunction

function v = stream_without_gaps (gaps, n)
  ## The first N bytes of the counter stream with the GAPS rows [offset,
  ## bytes] left out: what the script should have read.
  v = zeros (1, n, 'uint8');
  at = 0;        # stream offset
  filled = 0;
  for g = [gaps; Inf 0]'
    take = min (g(1) - at, n - filled);
    v(filled + (1:take)) = counter_bytes (at, take);
    filled += take;
    if (filled == n)
      break;
    endif
    at = g(1) + g(2);
  endfor
endfunction

function [out, id, msg] = warning_of (fn)
  ## FN's result and the last warning it gave, its text kept from the output.
  lastwarn ('', '');
  evalc ('out = fn ();');
  [msg, id] = lastwarn ();
endfunction

function wait_until (fn, seconds)
  t = tic;
  while (! fn () && toc (t) < seconds)
    pause (0.01);
  endwhile
endfunction

## --- cases ----------------------------------------------------------------

function properties_and_defaults ()
  f = counting ();
  expect ('BufferSize: default covers 0.25 s at 400 MB/s', f.BufferSize >= 0.25 * 400e6, true);
  expect ('NumBytesAvailable: 0 never started', f.NumBytesAvailable, 0);
  st = streamStatus (f);
  expect ('streamStatus: the fields', fieldnames (st)', ...
          {'Running', 'BytesReceived', 'BytesRead', 'BytesDropped', 'Gaps', 'BufferFill', ...
           'PeakBufferFill', 'TransfersQueued', 'LastError'});
  expect ('streamStatus: never started', {st.Running, st.BytesReceived, st.Gaps, st.LastError}, ...
          {false, 0, zeros(0, 2), ''});
  f.BufferSize = 2^20;
  expect ('BufferSize: set while stopped', f.BufferSize, 2^20);
  bad = {0, 1000, -1, 2^20 + 0.5, NaN, Inf, 'big', [2^20 2^20], 1e30};
  for k = 1:numel (bad)
    expect_raises (sprintf ('BufferSize = %s', disp (bad{k})), @() set_buffer (f, bad{k}), ...
                   'fifoport:invalidValue');
  endfor
  expect ('BufferSize: kept after refusals', f.BufferSize, 2^20);
  start (f);
  expect_raises ('BufferSize while started', @() set_buffer (f, 4 * 2^20), 'fifoport:invalidValue');
  expect ('BufferSize: unchanged', f.BufferSize, 2^20);
  stop (f);
  delete (f);
  g = counting ('BufferSize', 3 * 2^20, 'Timeout', 1);
  expect ('BufferSize: given to the constructor', g.BufferSize, 3 * 2^20);
  expect_raises ('constructor refuses a bad BufferSize', ...
                 @() quietly (@() fifoport ('FIFO A', 'BufferSize', 5)), 'fifoport:invalidValue');
  delete (g);
  expect ('NumBytesAvailable: 0 once deleted', g.NumBytesAvailable, 0);
  expect_clean ('properties');
endfunction

function set_buffer (f, v)
  f.BufferSize = v;
endfunction

function reads_on_the_ring ()
  f = counting ('Timeout', 2);
  ftdisim ('d3xx', 'rate', 1, 50e6);
  expect ('blocking read before start', read (f, 8), counter_bytes (0, 8));
  start (f);
  start (f);     # nothing more
  wait_until (@() f.NumBytesAvailable >= 2^20, 2);
  st = streamStatus (f);
  expect ('started: Running, transfers queued', {st.Running, st.TransfersQueued >= 2}, {true, true});
  expect ('started: bytes wait in the ring', f.NumBytesAvailable >= 2^20, true);
  [data, id] = warning_of (@() read (f, 2^19, 'uint32'));
  expect ('read on the ring: the counter goes on', {typecast(data, 'uint8'), id}, ...
          {counter_bytes(8, 2^21), ''});
  stop (f);
  stop (f);      # nothing more
  st = streamStatus (f);
  left = f.NumBytesAvailable;
  expect ('stopped: not running, nothing queued', {st.Running, st.TransfersQueued}, {false, 0});
  expect ('stopped: the ring keeps its bytes', left == st.BufferFill && left > 0, true);
  ## stopped: the ring first, then the pipe as before, seamlessly
  data = read (f, left + 100);
  expect ('stopped: ring then pipe', data, counter_bytes (8 + 2^21, left + 100));
  expect ('stopped: ring empty', f.NumBytesAvailable, 0);
  ## start again: the counters go on
  start (f);
  data = read (f, 1000);
  after = 8 + 2^21 + left + 100;
  expect ('started again: the counter goes on', data, counter_bytes (after, 1000));
  stop (f);
  st = streamStatus (f);
  expect ('counters: received = read + held, nothing dropped', ...
          {st.BytesReceived, st.BytesDropped}, {st.BytesRead + st.BufferFill, 0});
  expect ('counters: read on the ring', st.BytesRead, 2^21 + left + 1000);
  expect ('NumBytesRead: everything the script got', f.NumBytesRead, after + 1000);
  ## write keeps working while started
  start (f);
  expect ('write while started', write (f, uint8 (1:100)), 100);
  stop (f);
  delete (f);
  expect_clean ('reads on the ring');
endfunction

function overrun_warning ()
  ## A 1 MiB ring and a script that looks away: what does not fit is
  ## dropped in whole transfers; the next read tells where.
  f = counting ('BufferSize', 2^20, 'Timeout', 1);
  ftdisim ('d3xx', 'rate', 1, 100e6);
  start (f);
  pause (0.1);    # 10 MB arrive for 1 MiB of room
  ## 1 MiB kept, then the gap: the read that takes past it warns
  [data, id, msg] = warning_of (@() read (f, 2^18 + 16, 'uint32'));
  st = streamStatus (f);
  expect ('overrun: warned', id, 'fifoport:overrun');
  expect ('overrun: the ring was full', st.BytesDropped > 0 && st.PeakBufferFill == 2^20, true);
  tokens = regexp (msg, '(\d+) bytes were dropped .* in (\d+) gaps? before this data: the first at stream offset (\d+), before value (\d+)', 'tokens', 'once');
  expect ('overrun: the text', numel (tokens), 4);
  if (numel (tokens) == 4)
    [dropped, n, offset, index] = deal (str2double (tokens{1}), str2double (tokens{2}), ...
                                        str2double (tokens{3}), str2double (tokens{4}));
    expect ('overrun: the first gap is the first row', offset, st.Gaps(1, 1));
    expect ('overrun: the bytes are the rows''', dropped, sum (st.Gaps(1:n, 2)));
    expect ('overrun: the gap comes after the ring''s 1 MiB', {offset, index}, {2^20, 2^18 + 1});
  endif
  expect ('overrun: the data around the gap', typecast (data, 'uint8'), stream_without_gaps (st.Gaps, 2^20 + 64));
  stop (f);
  delete (f);
  expect_clean ('overrun');
endfunction

function flushing ()
  f = counting ('BufferSize', 2^20, 'Timeout', 1);
  ftdisim ('d3xx', 'rate', 1, 20e6);
  start (f);
  wait_until (@() f.NumBytesAvailable > 0, 2);
  x = read (f, 3);   # leaves a byte of a value held? no: bytes; keep it simple
  flush (f);
  st = streamStatus (f);
  expect ('flush while started: still running', st.Running, true);
  expect ('flush: flushed bytes are neither read nor dropped', ...
          st.BytesReceived >= st.BytesRead + st.BytesDropped + st.BufferFill && st.BytesRead == 3, true);
  stop (f);
  flush (f);
  expect ('flush while stopped: the ring too', f.NumBytesAvailable, 0);
  calls = ftdisim ('d3xx', 'log');
  expect ('flush while stopped: the pipe too', any (strncmp (calls, 'FT_FlushPipe', 12)), true);
  delete (f);
  expect_clean ('flushing');
endfunction

function held_back_bytes ()
  ## Bytes a read took from the ring but did not hand over (the rest of a
  ## value, as here, or all of an interrupted read's) wait in the object:
  ## NumBytesAvailable counts them, BytesRead not until they are read, a
  ## flush drops them unread and undropped, and an overrun warning counts
  ## them in its value index. The sources send exact byte counts; the
  ## transfers they leave part-filled reach the ring at the pipe's timeout.
  sim_setup ('d3xx', {'FIFO A'});
  ftdisim ('d3xx', 'source', 1, 'none');
  f = quietly (@() fifoport ('FIFO A', 'Timeout', 0.3, 'BufferSize', 2^20));
  start (f);
  send_bytes (f, 1:10, 10);
  v = read (f, 3, 'uint32');          # 12 bytes asked, 10 there: 2 held
  st = streamStatus (f);
  expect ('held: the whole values, the rest held', ...
          {v, f.NumBytesAvailable, st.BytesRead, st.BufferFill}, ...
          {typecast(uint8(1:8), 'uint32'), 2, 8, 0});
  expect ('held: read first', read (f, 2), uint8 ([9 10]));
  expect ('held: then read', {f.NumBytesAvailable, streamStatus(f).BytesRead}, {0, 10});
  send_bytes (f, 11:15, 15);
  read (f, 2, 'uint32');               # 4 read, 1 held
  flush (f);
  st = streamStatus (f);
  expect ('held: flushed, neither read nor dropped', ...
          {f.NumBytesAvailable, st.BytesRead, st.BytesDropped, st.BytesReceived}, {0, 14, 0, 15});
  ## 1 MiB fills the ring, 1 MiB more is dropped; 2 bytes are held when
  ## 8 more arrive after the gap: the gap falls inside the first value.
  send_bytes (f, mod (0:2^21 - 1, 256), 15 + 2^21);
  read (f, 2^20 - 6);
  read (f, 2, 'uint32');               # the ring's last 6 bytes: 2 held
  send_bytes (f, 101:108, 15 + 2^21 + 8);
  [v, id, msg] = warning_of (@() read (f, 2, 'uint32'));
  expect ('held then gap: the data', typecast (v, 'uint8'), uint8 ([254 255 101:106]));
  expect ('held then gap: warned', id, 'fifoport:overrun');
  expect ('held then gap: offset and value', ...
          regexp (msg, 'stream offset \d+, \w+ value \d+', 'match', 'once'), ...
          sprintf ('stream offset %d, inside value 1', 15 + 2^20));
  ## after stop a read takes the ring's last 2 bytes, then the pipe's: 1
  ## byte held, not the ring's
  before = streamStatus (f).BytesRead;
  stop (f);
  ftdisim ('d3xx', 'source', 1, 'bytes', uint8 (1:3));
  v = read (f, 2, 'uint32');
  st = streamStatus (f);
  expect ('held after stop: ring then pipe', typecast (v, 'uint8'), uint8 ([107 108 1 2]));
  expect ('held after stop: only the ring''s bytes read', ...
          {st.BytesRead - before, f.NumBytesAvailable}, {2, 1});
  expect ('held after stop: the pipe''s byte', read (f, 1), uint8 (3));
  expect ('held after stop: not counted', streamStatus (f).BytesRead - before, 2);
  delete (f);
  expect_clean ('held back');
endfunction

function send_bytes (f, bytes, total)
  ## BYTES from the IN pipe's source once; back when the package has had
  ## TOTAL bytes since the first start.
  ftdisim ('d3xx', 'source', 1, 'bytes', uint8 (bytes));
  wait_until (@() streamStatus (f).BytesReceived == total, 3);
endfunction

function seeded_rounds ()
  ## Random reads of random datatypes and Timeouts, random pauses, at times
  ## stop and start, against a source faster than the script keeps up with
  ## in its pauses: whatever the machine's timing, the reported Gaps account
  ## for every gap in the counter at their offsets, and every overrun
  ## warning points at one.
  seconds = env_number ('FIFO_ACQ_SECONDS', 1.5);
  base = env_number ('FIFO_ACQ_SEED', 20261213);
  for seed = base:base + env_number ('FIFO_ACQ_ROUNDS', 3) - 1
    rand ('twister', seed);
    f = counting ('BufferSize', 2^20 * (1 + randi (3)), 'Timeout', 1);
    rate = 30e6 * (1 + randi (3));
    ftdisim ('d3xx', 'rate', 1, rate);
    start (f);
    got = zeros (1, 0, 'uint8');
    ## [bytes read before, first gap offset, value index, width, inside]
    warnings = zeros (0, 5);
    t = tic;
    steps = 0;
    while (toc (t) < seconds)
      steps += 1;
      op = rand ();
      if (op < 0.8)
        types = {'uint8', 'uint16', 'uint32', 'double'};
        widths = [1 2 4 8];
        k = randi (4);
        f.Timeout = ifelse (rand () < 0.2, 0, 0.2);
        n = randi (floor (2^20 / widths(k)));
        [values, id, msg] = warning_of (@() read (f, n, types{k}));
        if (strcmp (id, 'fifoport:overrun'))
          tk = regexp (msg, 'stream offset (\d+), (before|inside) value (\d+)', 'tokens', 'once');
          warnings(end + 1, :) = [numel(got), str2double(tk{1}), str2double(tk{3}), widths(k), ...
                                  strcmp(tk{2}, 'inside')];
        endif
        got = [got typecast(values, 'uint8')];
      elseif (op < 0.95)
        pause (rand () * 0.05);
      else
        stop (f);
        pause (rand () * 0.02);
        start (f);
      endif
    endwhile
    stop (f);
    rest = warning_of (@() read (f, f.NumBytesAvailable));   # the ring's last bytes
    got = [got rest];
    st = streamStatus (f);
    label = sprintf ('seed %d (rate %g B/s, ring %d)', seed, rate, f.BufferSize);
    printf ('  %s: %d steps, %d bytes read, %d dropped in %d gaps\n', label, steps, ...
            numel (got), st.BytesDropped, rows (st.Gaps));
    ok = expect ([label ': the counter, less the reported gaps'], isequal (got, stream_without_gaps (st.Gaps, numel (got))), true);
    expect ([label ': counted'], {st.BytesRead, st.BytesReceived}, {numel(got), numel(got) + st.BytesDropped});
    expect ([label ': the gaps sum to BytesDropped'], sum (st.Gaps(:, 2)), st.BytesDropped);
    for w = 1:rows (warnings)
      ## bytes read before the gap = its offset less the gaps before it
      row = find (st.Gaps(:, 1) == warnings(w, 2));
      before = warnings(w, 2) - sum (st.Gaps(1:row - 1, 2)) - warnings(w, 1);
      width = warnings(w, 4);
      expect (sprintf ('%s: overrun %d names a gap and the value it comes at', label, w), ...
              {isscalar(row), floor(before / width) + 1, mod(before, width) != 0}, ...
              {true, warnings(w, 3), warnings(w, 5) == 1});
    endfor
    if (! ok)
      fprintf (stderr, "  replay: FIFO_ACQ_SEED=%d\n", seed);
    endif
    delete (f);
    expect_clean (label);
  endfor
endfunction

function timed_source ()
  ## The timed counter: an FPGA making RATE bytes/s into the chip's 16 KiB
  ## FIFO, which drains only while a transfer is pending. At a rate this
  ## machine holds with margin nothing is lost while acquisition runs, the
  ## script pausing up to 50 ms; at a rate it does not, with stops and a
  ## small ring, the device's drops and the package's Gaps together account
  ## for every gap in the counter, positions included.
  scale = env_number ('FIFO_ACQ_RATE_SCALE', 1);
  seconds = env_number ('FIFO_ACQ_SECONDS', 1.5);
  rand ('twister', env_number ('FIFO_ACQ_SEED', 20261213));
  rate = 40e6 * scale;
  f = counting ('BufferSize', 16 * 2^20, 'Timeout', 1);
  ftdisim ('d3xx', 'timed', 1, rate);
  start (f);
  parts = {};
  t = tic;
  while (toc (t) < seconds)
    parts{end + 1} = read (f, max (f.NumBytesAvailable, 4096));
    pause (rand () * 0.05);
  endwhile
  d = ftdisim ('d3xx', 'drops', 1);    # before stop: the source runs on after it
  stop (f);
  got = [parts{:}];
  st = streamStatus (f);
  printf ('  timed source at %g B/s: %d bytes read in %.1f s; device dropped %d, package %d; pipe idle %.3f s\n', ...
          rate, numel (got), toc (t), d.Dropped, st.BytesDropped, d.IdleSeconds);
  expect (sprintf ('timed %g B/s: nothing lost', rate), {d.Dropped, st.BytesDropped}, {0, 0});
  expect (sprintf ('timed %g B/s: the counter whole', rate), isequal (got, counter_bytes (0, numel (got))), true);
  delete (f);
  expect_clean ('timed, no loss');

  rate = 300e6 * scale;
  f = counting ('BufferSize', 2^20, 'Timeout', 0.5);
  ftdisim ('d3xx', 'timed', 1, rate);
  start (f);
  parts = {};
  ## Both kinds of loss happen whatever the random steps turn out to be on a
  ## slow run: the device's FIFO overflows while stopped, the ring while the
  ## script sleeps longer than 1 MiB takes to arrive.
  stop (f);
  pause (0.02);
  start (f);
  pause (1.5 * 2^20 / rate + 0.02);
  t = tic;
  while (toc (t) < seconds)
    op = rand ();
    if (op < 0.7)
      parts{end + 1} = warning_of (@() read (f, randi (2^20)));
    elseif (op < 0.9)
      pause (rand () * 0.05);
    else
      stop (f);
      pause (rand () * 0.02);
      start (f);
    endif
  endwhile
  stop (f);
  parts{end + 1} = warning_of (@() read (f, f.NumBytesAvailable));
  got = [parts{:}];
  d = ftdisim ('d3xx', 'drops', 1);
  st = streamStatus (f);
  label = sprintf ('timed %g B/s, 1 MiB ring, stops', rate);
  printf ('  %s: %d bytes read; device dropped %d in %d runs, package %d in %d gaps\n', label, ...
          numel (got), d.Dropped, rows (d.Gaps), st.BytesDropped, rows (st.Gaps));
  expect ([label ': both kinds of loss'], d.Dropped > 0 && st.BytesDropped > 0, true);
  expect ([label ': every byte made is read, dropped or held'], ...
          d.Produced, st.BytesReceived + d.Dropped + d.Held);
  expect ([label ': the counter less both kinds of gaps'], ...
          isequal (got, from_source (d.Gaps, st.Gaps, numel (got))), true);
  delete (f);
  expect_clean (label);
endfunction

function idle_source ()
  ## A source that sends nothing is no error; the read ends at its Timeout.
  sim_setup ('d3xx', {'FIFO A'});
  ftdisim ('d3xx', 'source', 1, 'none');
  f = quietly (@() fifoport ('FIFO A', 'Timeout', 0.3));
  start (f);
  tic;
  [data, id] = warned (@() read (f, 10));
  took = toc;
  expect ('idle: the read ends at its Timeout', {numel(data), id, took > 0.25 && took < 1.5}, ...
          {0, 'fifoport:timeout', true});
  st = streamStatus (f);
  expect ('idle: still running, no error', {st.Running, st.LastError}, {true, ''});
  ## bytes that come now are read
  ftdisim ('d3xx', 'source', 1, 'bytes', uint8 (1:10));
  f.Timeout = 2;
  expect ('idle: then data', read (f, 10), uint8 (1:10));
  stop (f);
  delete (f);
  expect_clean ('idle');
endfunction

function unplug_while_started ()
  f = counting ('Timeout', 1);
  ## after more than the 16 MiB start queues (filled at once)
  n = 20 * 2^20;
  ftdisim ('d3xx', 'unplug', 1, n);
  start (f);
  wait_until (@() ! streamStatus (f).Running, 3);
  st = streamStatus (f);
  expect ('unplug: acquisition ended', st.Running, false);
  expect ('unplug: LastError names the call and status', ...
          ! isempty (regexp (st.LastError, '^FT_\w+: status 30 \(FT_DEVICE_NOT_CONNECTED\)$', 'once')), true);
  expect ('unplug: the bytes received stay', f.NumBytesAvailable, n);
  [data, id, msg] = warning_of (@() read (f, n - 2^20));
  expect ('unplug: a read of less than remains', {isequal(data, counter_bytes (0, n - 2^20)), id}, {true, ''});
  [data, id, msg] = warning_of (@() read (f, 4 * 2^20));
  expect ('unplug: the read that gets less warns stopped', {numel(data), id}, {2^20, 'fifoport:stopped'});
  expect ('unplug: saying why', ! isempty (strfind (msg, 'FT_DEVICE_NOT_CONNECTED')), true);
  expect ('unplug: the rest was the counter', data, counter_bytes (n - 2^20, 2^20));
  [id, msg] = raised (@() read (f, 10));
  expect ('unplug: then driverError', id, 'fifoport:driverError');
  expect ('unplug: the same reason', ! isempty (strfind (msg, 'status 30')), true);
  delete (f);
  expect_clean ('unplug');
endfunction

function reattach_while_started ()
  ## fifoattach (through a second fifoport) closes the first object's
  ## handle: its acquisition ends first, with every transfer collected.
  f = counting ('Timeout', 1);
  start (f);
  wait_until (@() f.NumBytesAvailable > 0, 2);
  g = quietly (@() fifoport ('FIFO A', 'Timeout', 1));
  expect ('re-attach: no transfer queued at the close', ftdisim ('d3xx', 'misuse'), cell (0, 1));
  expect_raises ('re-attach: the old object is stale', @() read (f, 4), 'fifoport:staleHandle');
  expect_raises ('re-attach: also for start', @() start (f), 'fifoport:staleHandle');
  start (g);
  data = read (g, 8);
  expect ('re-attach: the new object acquires', numel (data), 8);
  ## and fifoattach itself
  quietly (@() attach_again ());
  expect_raises ('fifoattach: the object is stale', @() read (g, 4), 'fifoport:staleHandle');
  expect ('fifoattach: no transfer queued at the close', ftdisim ('d3xx', 'misuse'), cell (0, 1));
  delete (f);
  delete (g);
  ## (fifoattach's handle is closed by the next attach)
  h = quietly (@() fifoport ('FIFO A'));
  delete (h);
  expect_clean ('re-attach');
endfunction

function handle = attach_again ()
  [~, handle, ~] = fifoattach ('FIFO A');
endfunction

function delete_while_started ()
  f = counting ('Timeout', 1);
  start (f);
  wait_until (@() f.NumBytesAvailable > 0, 2);
  delete (f);
  expect_clean ('delete while started');
  f = counting ('Timeout', 1);
  start (f);
  clear f
  expect_clean ('clear while started');
endfunction

function clear_and_exit_while_started ()
  ## clear all, clear mex and exit with acquisition running, in an Octave of
  ## its own: every thread ends, nothing hangs, the driver is used rightly.
  if (! isempty (strfind (getenv ('LD_PRELOAD'), 'tsan')))
    ## the shell system() starts cannot run with the TSan runtime preloaded
    printf ('  clear all, clear mex, exit while started: not under ThreadSanitizer\n');
    return;
  endif
  moddir = fileparts (which ('fifoport'));
  setup = "ftdisim ('d3xx', 'reset'); ftdisim ('d3xx', 'add', 'FIFO A'); ftdisim ('d3xx', 'source', 1, 'counter');";
  script = [sprintf("addpath ('%s'); ", moddir), setup, ...
            " f = fifoport ('FIFO A'); start (f); clear all;", ...
            " f = fifoport ('FIFO A'); start (f); clear mex;", ...
            " g = fifoport ('FIFO A'); start (g); pause (0.1);", ...
            " bad = ftdisim ('d3xx', 'misuse'); disp (bad); exit (numel (bad));"];
  octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
  tic;
  [status, out] = system (sprintf ('timeout 120 %s -q -H --norc --eval "%s" 2>&1', octave, script));
  took = toc;
  printf ('  clear all, clear mex, exit while started: status %d in %.1f s\n', status, took);
  expect ('clear all, clear mex, exit while started: ends cleanly', status, 0);
  if (status != 0)
    fprintf (stderr, '%s\n', out);
  endif
endfunction

function capture_to_files ()
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_folder (dir));
  f = counting ('Timeout', 1);
  ftdisim ('d3xx', 'rate', 1, 100e6);
  ## not started: acquisition runs for the capture only
  file = fullfile (dir, 'a.bin');
  [out, st] = evalc_capture (@() capture (f, file, 5 * 2^20 + 3));
  expect ('capture: the fields', fieldnames (st)', {'File', 'BytesWritten', 'BytesDropped', 'Gaps', 'Seconds', 'MBps'});
  expect ('capture: the file holds the counter', read_file (file), counter_bytes (0, 5 * 2^20 + 3));
  expect ('capture: counted', {st.File, st.BytesWritten, st.BytesDropped, st.Gaps}, {file, 5 * 2^20 + 3, 0, zeros(0, 2)});
  expect ('capture: a rate', st.MBps > 0 && st.Seconds > 0, true);
  expect ('capture: a closing line', ! isempty (regexp (out, 'capture: 5242883 bytes in .* MB/s\), 0 dropped\n$', 'once')), true);
  expect ('capture: then not running', streamStatus (f).Running, false);
  ## what the ring held is captured first, then the counter goes on
  rest = f.NumBytesAvailable;
  file = fullfile (dir, 'b.bin');
  [~, st] = evalc_capture (@() capture (f, file, rest + 1000));
  expect ('capture: the ring first', read_file (file), counter_bytes (5 * 2^20 + 3, rest + 1000));
  ## started: acquisition stays running
  start (f);
  x = read (f, 1);     # a held byte? reads take whole bytes: none held
  file = fullfile (dir, 'c.bin');
  [~, st] = evalc_capture (@() capture (f, file, 2^20));
  expect ('capture when started: still running', streamStatus (f).Running, true);
  expect ('capture when started: the counter goes on', read_file (file), ...
          counter_bytes (5 * 2^20 + 3 + rest + 1000 + 1, 2^20));
  ## count 0: an empty file
  file = fullfile (dir, 'd.bin');
  [~, st] = evalc_capture (@() capture (f, file, 0));
  expect ('capture of 0 bytes: an empty file', {st.BytesWritten, numel(read_file (file))}, {0, 0});
  ## a name with characters beyond ASCII
  file = fullfile (dir, "\xce\xbc-\xe6\xb5\x8b.bin");
  [~, st] = evalc_capture (@() capture (f, file, 100));
  expect ('capture: a UTF-8 name', {exist(file, 'file'), st.BytesWritten}, {2, 100});
  stop (f);
  delete (f);
  expect_clean ('capture');
endfunction

function remove_folder (dir)
  confirm_recursive_rmdir (false);
  rmdir (dir, 's');
endfunction

function [out, st] = evalc_capture (fn)
  out = evalc ('st = fn ();');
endfunction

function bytes = read_file (name)
  fid = fopen (name, 'r');
  bytes = fread (fid, Inf, 'uint8=>uint8')';
  fclose (fid);
  if (isempty (bytes))
    bytes = zeros (1, 0, 'uint8');
  endif
endfunction

function capture_errors ()
  f = counting ('Timeout', 1);
  ftdisim ('d3xx', 'rate', 1, 100e6);
  cases = {
    'no such folder', '/nonexistent-folder/x.bin', 'No such file or directory', 'cannot create'
    'a folder', '/', 'Is a directory', 'cannot create'
    'a full disk', '/dev/full', 'No space left on device', 'cannot write'
  };
  for k = 1:rows (cases)
    label = ['capture to ' cases{k, 1}];
    start (f);
    [id, msg] = raised (@() evalc_capture (@() capture (f, cases{k, 2}, 2^20)));
    expect ([label ': fileError'], id, 'fifoport:fileError');
    expect ([label ': names the file and the reason'], ...
            ! isempty (strfind (msg, ["'" cases{k, 2} "'"])) && ! isempty (strfind (msg, cases{k, 3})) ...
            && ! isempty (strfind (msg, cases{k, 4})), true);
    if (strcmp (cases{k, 4}, 'cannot write'))
      expect ([label ': acquisition stopped'], streamStatus (f).Running, false);
      expect ([label ': nothing claimed written'], ! isempty (strfind (msg, 'holds the 0 bytes')), true);
    endif
    stop (f);
  endfor
  bad = {{}, {'x.bin'}, {'x.bin', -1}, {'x.bin', 1.5}, {'x.bin', NaN}, {'', 10}, {42, 10}, {['a'; 'b'], 10}};
  for k = 1:numel (bad)
    expect_raises (sprintf ('capture arguments %d', k), @() capture (f, bad{k}{:}), 'fifoport:invalidValue');
  endfor
  delete (f);
  expect_clean ('capture errors');
endfunction

function capture_when_acquisition_fails ()
  ## A start refused inside capture leaves an existing file as it was.
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_folder (dir));
  file = fullfile (dir, 'kept.bin');
  fid = fopen (file, 'w');
  fwrite (fid, uint8 (1:10));
  fclose (fid);
  sim_setup ('d3xx', {'FIFO A'}, 'fail', {{'FT_ReadPipeAsync', 4, 3}});
  ftdisim ('d3xx', 'source', 1, 'counter');
  f = quietly (@() fifoport ('FIFO A', 'Timeout', 1));
  id = raised (@() evalc_capture (@() capture (f, file, 100)));
  expect ('capture, start refused: driverError, the file as it was', ...
          {id, read_file(file), streamStatus(f).Running}, {'fifoport:driverError', uint8(1:10), false});
  delete (f);
  ## An unplug ends the capture with a warning, whatever the count; the
  ## result and the file hold what came before it.
  n = 20 * 2^20;     # past the 16 MiB start queues
  counts = {'Inf', Inf; 'more than comes', 2 * n};
  for k = 1:rows (counts)
    label = ['capture, unplugged, count ' counts{k, 1}];
    f = counting ('Timeout', 1);
    ftdisim ('d3xx', 'unplug', 1, n);
    file = fullfile (dir, sprintf ('unplug%d.bin', k));
    lastwarn ('', '');
    [~, st] = evalc_capture (@() capture (f, file, counts{k, 2}));
    [msg, id] = lastwarn ();
    expect ([label ': warned stopped'], id, 'fifoport:stopped');
    expect ([label ': saying why'], ! isempty (strfind (msg, 'FT_DEVICE_NOT_CONNECTED')), true);
    expect ([label ': what came is written'], ...
            {st.BytesWritten, isequal(read_file (file), counter_bytes (0, n))}, {n, true});
    delete (f);
    expect_clean (label);
  endfor
endfunction

function driver_failures ()
  ## A refused transfer at start: driverError, nothing left queued.
  sim_setup ('d3xx', {'FIFO A'}, 'fail', {{'FT_ReadPipeAsync', 4, 3}});
  ftdisim ('d3xx', 'source', 1, 'counter');
  f = quietly (@() fifoport ('FIFO A', 'Timeout', 1));
  [id, msg] = raised (@() start (f));
  expect ('start refused', {id, msg}, {'fifoport:driverError', ...
          'fifoport: FT_ReadPipeAsync: status 4 (FT_IO_ERROR); acquisition did not start'});
  expect ('start refused: not running', streamStatus (f).Running, false);
  start (f);   # the next works
  expect ('start refused: then started', streamStatus (f).Running, true);
  ## A failing abort at stop is warned; the thread ends anyway.
  ftdisim ('d3xx', 'fail', 'FT_AbortPipe', 4);
  [~, id, msg] = warning_of (@() stop_and_report (f));
  expect ('abort fails: warned', {id, msg}, {'fifoport:abortFailed', ...
          'fifoport: FT_AbortPipe: status 4 (FT_IO_ERROR); acquisition ended anyway, with every transfer collected'});
  st = streamStatus (f);
  expect ('abort fails: ended, nothing queued', {st.Running, st.TransfersQueued}, {false, 0});
  ftdisim ('d3xx', 'fail', 'FT_AbortPipe', 0);
  ## A library without the asynchronous functions serves blocking reads, and
  ## start says what is missing: checked by uartport_test's way for D2XX.
  delete (f);
  expect ('driver failures: nothing left open', ftdisim ('d3xx', 'open'), zeros (0, 1, 'uint64'));
endfunction

function r = stop_and_report (f)
  stop (f);
  r = 0;
endfunction
