function bench_stream(report, values, scratch)
  % Continuous streams from a simulated FT601 whose IN pipe is fed by a timed
  % source (a counter at a set byte rate into a 16 KiB device FIFO that
  % drains toward the host at the link's 400 MB/s only while a read is
  % pending, and drops what finds it full). A script loops: it takes
  % everything available (at least 8 MiB), then spends W ms on its own work.
  % Printed for W = 0, 10, 50 ms, with blocking reads and with started
  % acquisition (everything in one read, and in reads of at most 4 MiB,
  % whose results Octave can place in memory it used before) side by side:
  % the bytes lost (in the device FIFO, counted
  % by the simulator; in the package's ring, counted by streamStatus), the
  % highest source rate each holds with nothing lost, and the capture
  % thread's CPU time per GB; then capture() to a file in `scratch` against
  % dd writing as much from memory. Figures go to `report` and `values`, as
  % in bench_time. BENCH_STREAM_SECONDS (default 10) is the length of each
  % run at 380 MB/s and of the capture, BENCH_STREAM_PROBE_SECONDS (default
  % 1) that of each step of the rate search.
  more off;
  out = fopen(report, 'w');
  val = fopen(values, 'w');
  cleanup = onCleanup(@() close_both(out, val));
  warning('off', 'fifoport:timeout');
  warning('off', 'fifoport:overrun');

  seconds = env_seconds('BENCH_STREAM_SECONDS', 10);
  probe = env_seconds('BENCH_STREAM_PROBE_SECONDS', 1);
  rate = 380e6;
  works = [0 10 50];
  modes = {'blocking', 'started', 'pieces'};
  can_start = ismethod_of_fifoport('start');
  can_capture = ismethod_of_fifoport('capture');

  say(out, 'Continuous streams (simulated FT601: timed counter source, 16 KiB device FIFO,\n');
  say(out, '  400 MB/s link): a script takes everything available (at least 8 MiB), then\n');
  say(out, '  works W ms (a busy loop); %g s per run, at %.0f MB/s\n', seconds, rate / 1e6);
  say(out, '  %-38s %4s %14s %14s %12s %8s\n', '', 'W ms', 'received', 'lost in FIFO', ...
      'in ring', 'lost %');
  names = {'blocking reads of 8 MiB', 'started, everything in one read', ...
           'started, in reads of at most 4 MiB'};
  cpu = nan(size(works));
  threads = '';
  for m = 1:numel(modes)
    if ~strcmp(modes{m}, 'blocking') && ~can_start
      say(out, '  %-38s not measured (this fifoport has no start method)\n', names{m});
      continue;
    end
    for i = 1:numel(works)
      w = works(i);
      r = run_loop(modes{m}, rate, w, seconds);
      put(val, sprintf('stream_%s_w%d_lost', modes{m}, w), r.lost);
      put(val, sprintf('stream_%s_w%d_produced', modes{m}, w), r.produced);
      if strcmp(modes{m}, 'started')
        put(val, sprintf('stream_started_w%d_cpu_s_per_gb', w), r.cpu_per_gb);
        cpu(i) = r.cpu_per_gb;
        threads = r.threads;
      end
      ring = sprintf('%12d', r.ring);
      if strcmp(modes{m}, 'blocking')
        ring = sprintf('%12s', '-');
      end
      say(out, '  %-38s %4d %14d %14d %s %8.2f\n', names{m}, w, r.received, r.fifo, ring, ...
          100 * r.lost / max(1, r.produced));
      names{m} = '';
    end
  end
  say(out, '  (received: bytes that reached the package; lost in FIFO: dropped by the\n');
  say(out, '  device FIFO while no read was pending, until the loop ended; in ring:\n');
  say(out, '  dropped by the package''s ring when full; lost %%: both, of what the source\n');
  say(out, '  produced; load average after the runs: %s)\n', load_average());

  say(out, '\nThe highest source rate held with nothing lost (bisection on a log scale\n');
  say(out, '  between 0.1 and 380 MB/s, %d steps of %g s after one at 380 MB/s)\n', kSteps(), probe);
  say(out, '  W ms  %16s %16s %16s\n', 'blocking reads', 'started, 1 read', 'started, pieces');
  for w = works
    held = nan(1, numel(modes));
    for m = 1:numel(modes)
      if ~strcmp(modes{m}, 'blocking') && ~can_start
        continue;
      end
      held(m) = highest_rate(modes{m}, w, probe);
      put(val, sprintf('stream_%s_w%d_held_mbps', modes{m}, w), held(m) / 1e6);
    end
    say(out, '  %4d  %16s %16s %16s\n', w, rate_text(held(1)), rate_text(held(2)), ...
        rate_text(held(3)));
  end
  say(out, '  (">=": the first step, at 380 MB/s, lost nothing; "<": even the lowest lost;\n');
  say(out, '  load average after the search: %s)\n', load_average());

  if can_start
    say(out, '\nThe capture thread''s CPU time (threads started with the acquisition, from\n');
    say(out, '  /proc/self/task/*/schedstat), per GB received, at 380 MB/s\n');
    for i = 1:numel(works)
      say(out, '  W = %2d ms: %6.3f s per GB\n', works(i), cpu(i));
    end
    say(out, '  (threads started: %s)\n', threads);
  end

  say(out, '\ncapture() for %g s at 380 MB/s into a file on local disk, against dd\n', seconds);
  file = fullfile(scratch, 'capture.bin');
  count = round(rate * seconds);
  if can_capture
    c = run_capture(file, rate, count);
    say(out, '  capture: %d bytes written in %.2f s = %.0f MB/s; dropped %d in the ring,\n', ...
        c.written, c.seconds, c.mbps, c.ring);
    say(out, '    %d in the device FIFO; the file holds %d bytes (%s);\n', c.fifo, c.file_bytes, ...
        ifelse_text(c.file_bytes == c.written, 'as reported', 'NOT as reported'));
    say(out, '    every byte of the counter up to the file''s last one is in the file or\n');
    say(out, '    counted dropped: %s\n', ifelse_text(c.accounted, 'yes', 'NO'));
    put(val, 'capture_mbps', c.mbps);
    put(val, 'capture_lost', c.ring + c.fifo);
    put(val, 'capture_ring_dropped', c.ring);
    put(val, 'capture_fifo_dropped', c.fifo);
    put(val, 'capture_file_matches', c.file_bytes == c.written && c.accounted);
  else
    say(out, '  capture: not measured (this fifoport has no capture method)\n');
  end
  [dd_mbps, dd_sync_mbps] = run_dd(file, count);
  say(out, '  dd from /dev/zero, %d bytes in 1 MiB blocks: %.0f MB/s (page cache),\n', count, dd_mbps);
  say(out, '    %.0f MB/s with conv=fdatasync (on the disk)\n', dd_sync_mbps);
  put(val, 'dd_mbps', dd_mbps);
  put(val, 'dd_sync_mbps', dd_sync_mbps);
end

% --- one run ------------------------------------------------------------------

function r = run_loop(mode, rate, w, seconds)
  % The script's loop on a fresh device, for `seconds`: 'blocking' reads
  % 8 MiB at a time; 'started' starts acquisition and reads everything
  % available, at least 8 MiB, in one read; 'pieces' the same in reads of
  % at most 4 MiB. What was produced, received and lost, and the capture
  % thread's CPU time.
  f = timed_device(rate, seconds);
  started = ~strcmp(mode, 'blocking');
  piece = Inf;
  if strcmp(mode, 'pieces')
    piece = 4 * 2^20;
  end
  threads = thread_times();
  if started
    start(f);
    threads = new_threads(threads);
  end
  want = 8 * 2^20;
  t = tic;
  while toc(t) < seconds
    if started
      n = max(f.NumBytesAvailable, want);
    else
      n = want;
    end
    while n > 0
      k = min(n, piece);
      data = read(f, k); %#ok<NASGU>
      n = n - k;
    end
    work(w);
  end
  r = struct('seconds', toc(t), 'received', 0, 'ring', 0, 'cpu_per_gb', NaN, 'threads', '');
  % The device's losses up to here: once the script's loop is over, what
  % stop and the close drop is not its doing.
  d = ftdisim('d3xx', 'drops', 1);
  if started
    spent = thread_times(threads);
    r.threads = sprintf('%d, named %s', numel(spent), strjoin(unique({spent.name}), ', '));
    stop(f);
    st = streamStatus(f);
    r.received = st.BytesReceived;
    r.ring = st.BytesDropped;
    r.cpu_per_gb = sum([spent.seconds]) / (st.BytesReceived / 1e9);
  else
    r.received = f.NumBytesRead;
  end
  delete(f);
  r.produced = d.Produced;
  r.fifo = d.Dropped;
  r.idle = d.IdleSeconds;
  r.lost = r.fifo + r.ring;
end

function f = timed_device(rate, seconds)
  % A fresh simulated FT601 whose channel 1 sends at `rate`; a read waits
  % at most the run's length, so that at low rates the run still ends.
  sim_devices('d3xx', 1);
  ftdisim('d3xx', 'source', 1, 'counter');
  ftdisim('d3xx', 'timed', 1, rate, struct('Fifo', 16384, 'Link', 400e6, 'Channel', 1));
  f = fifoport('Dev 0001', 'Timeout', seconds);
end

function work(ms)
  % The script's own work: busy for `ms`, as computing on the data is.
  t = tic;
  while toc(t) * 1000 < ms
  end
end

function held = highest_rate(mode, w, probe)
  % The highest rate with nothing lost: one step at 380 MB/s, then
  % bisection on a log scale between kLow and 380 MB/s; kLow / 2 when even
  % kLow lost.
  if lost_at(mode, 380e6, w, probe) == 0
    held = 380e6;
    return;
  end
  lo = kLow();
  hi = 380e6;
  ok_lo = false;
  for k = 1:kSteps()
    mid = sqrt(lo * hi);
    if lost_at(mode, mid, w, probe) == 0
      lo = mid;
      ok_lo = true;
    else
      hi = mid;
    end
  end
  if ~ok_lo && lost_at(mode, lo, w, probe) > 0
    held = lo / 2;
  else
    held = lo;
  end
end

function n = lost_at(mode, rate, w, seconds)
  r = run_loop(mode, rate, w, seconds);
  n = r.lost;
end

function c = run_capture(file, rate, count)
  % capture() of `count` bytes from a fresh device at `rate` into `file`.
  % The file's last word is the counter's value there: every byte between
  % the stream's start and it is either in the file or counted as dropped,
  % by capture (the ring) or by the simulator (the device FIFO).
  f = timed_device(rate, 5);
  st = capture(f, file, count);
  d = ftdisim('d3xx', 'drops', 1);
  delete(f);
  info = dir(file);
  fid = fopen(file, 'r');
  fseek(fid, -4, 'eof');
  last = fread(fid, 1, 'uint32');
  fclose(fid);
  counter_end = (last + 1) * 4;
  fifo = sum(d.Gaps(d.Gaps(:, 1) < counter_end, 2));
  c = struct('written', st.BytesWritten, 'seconds', st.Seconds, 'mbps', st.MBps, ...
             'ring', st.BytesDropped, 'fifo', fifo, 'file_bytes', info.bytes, ...
             'accounted', counter_end == st.BytesWritten + st.BytesDropped + fifo);
  delete(file);
end

function [mbps, sync_mbps] = run_dd(file, count)
  % dd writing `count` bytes from memory, into the page cache and then
  % through to the disk.
  blocks = ceil(count / 2^20);
  args = {'', ' conv=fdatasync'};
  rates = zeros(1, 2);
  for k = 1:2
    t = tic;
    status = system(sprintf('dd if=/dev/zero of=''%s'' bs=1M count=%d%s 2>/dev/null', ...
                            file, blocks, args{k}));
    took = toc(t);
    delete(file);
    rates(k) = ifelse_value(status == 0, blocks * 2^20 / took / 1e6, NaN);
  end
  mbps = rates(1);
  sync_mbps = rates(2);
end

% --- threads ------------------------------------------------------------------

function t = thread_times(only)
  % This process's threads: id, name and the CPU time each ran (schedstat,
  % in ns); with `only`, those threads alone.
  folder = sprintf('/proc/%d/task', getpid());
  entries = dir(folder);
  t = struct('id', {}, 'name', {}, 'seconds', {});
  for k = 1:numel(entries)
    id = str2double(entries(k).name);
    if isnan(id) || (nargin > 0 && ~any([only.id] == id))
      continue;
    end
    try
      ns = sscanf(fileread(sprintf('%s/%d/schedstat', folder, id)), '%f', 1);
      name = strtrim(fileread(sprintf('%s/%d/comm', folder, id)));
    catch
      continue;  % ended meanwhile
    end
    t(end + 1) = struct('id', id, 'name', name, 'seconds', ns / 1e9); %#ok<AGROW>
  end
  if nargin > 0
    % CPU time since `only` was taken.
    for k = 1:numel(t)
      t(k).seconds = t(k).seconds - only([only.id] == t(k).id).seconds;
    end
  end
end

function t = new_threads(before)
  % The threads that are not in `before`, with their CPU time so far.
  now_ = thread_times();
  t = now_(~ismember([now_.id], [before.id]));
end

% --- text ---------------------------------------------------------------------

function s = rate_text(r)
  if isnan(r)
    s = 'not measured';
  elseif r >= 380e6
    s = '>= 380 MB/s';
  elseif r < kLow()
    s = sprintf('< %.1f MB/s', kLow() / 1e6);
  else
    s = sprintf('%.1f MB/s', r / 1e6);
  end
end

function s = load_average()
  s = strtrim(fileread('/proc/loadavg'));
  words = strsplit(s, ' ');
  s = strjoin(words(1:3), ' ');
end

function s = ifelse_text(c, a, b)
  if c
    s = a;
  else
    s = b;
  end
end

function v = ifelse_value(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function yes = ismethod_of_fifoport(name)
  yes = any(strcmp(methods('fifoport'), name));
end

function s = env_seconds(name, default)
  s = str2double(getenv(name));
  if isnan(s) || s <= 0
    s = default;
  end
end

function v = kLow()
  v = 0.1e6;
end

function n = kSteps()
  n = 6;
end
