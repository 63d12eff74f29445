function fifo_far_end_test ()
  ## ftdisim's D3XX far-end commands from Octave: what they return and what
  ## they reject (the far end's behaviour is shown by tests/native).
  pipes_per_configuration ();
  fresh_far_end ();
  rejected_arguments ();
  unplug_now ();
  timed_source ();
endfunction

function pipes_per_configuration ()
  ## ChannelConfig, pipe IDs listed
  cases = {
    0, [2 3 4 5 130 131 132 133]
    1, [2 3 130 131]
    2, [2 130]
    3, 2
    4, 130
  };
  for k = 1:rows (cases)
    [config, ids] = cases{k,:};
    sim_setup ('d3xx', {'FIFO A'}, 'config', struct ('ChannelConfig', config));
    p = ftdisim ('d3xx', 'pipes', 1);
    expect (sprintf ('ChannelConfig %d: pipes', config), [p.Pipe], ids);
  endfor
endfunction

function fresh_far_end ()
  sim_setup ('d3xx', {'FIFO A', 'FIFO B'});
  ftdisim ('d3xx', 'source', 2, 'pattern', uint8 ([1 2 3]), 4);
  ftdisim ('d3xx', 'loopback', 2, true, 3);
  ftdisim ('d3xx', 'rate', 2, 1e6);
  ftdisim ('d3xx', 'timeouts', 2, 'short');
  p = ftdisim ('d3xx', 'pipes', 2);
  expect ('pipes: fields', fieldnames (p), ...
          {'Pipe'; 'Timeout'; 'Stuck'; 'Queued'; 'Moved'; 'Pending'; 'StreamSize'});
  expect ('pipes: defaults', ...
          {p(1).Timeout, p(1).Stuck, p(1).Queued, p(1).Moved, p(1).Pending, p(1).StreamSize}, ...
          {5000, false, 0, 0, 0, 0});
  expect ('sink of channel 2', ftdisim ('d3xx', 'sink', 2, 2), ...
          struct ('Count', 0, 'Checksum', 1, 'Last', zeros (1, 0, 'uint8')));
  ftdisim ('d3xx', 'remove', 1);
  expect ('device numbers follow the table', numel (ftdisim ('d3xx', 'pipes', 1)), 8);
  names = ftdisim ('d3xx', 'functions');
  expect ('pipe functions can be made to fail', ...
          all (ismember ({'FT_WritePipe', 'FT_ReadPipe', 'FT_SetPipeTimeout', ...
                          'FT_AbortPipe', 'FT_FlushPipe', 'FT_InitializeOverlapped', ...
                          'FT_ReleaseOverlapped', 'FT_ReadPipeAsync', 'FT_WritePipeAsync', ...
                          'FT_GetOverlappedResult', 'FT_SetStreamPipe', ...
                          'FT_ClearStreamPipe'}, names)), true);
endfunction

function rejected_arguments ()
  ## arguments after 'd3xx', error identifier, message
  cases = {
    {'source', 1, 'noise'}, 'ftdisim:argument', "ftdisim: The source is 'counter', 'pattern', 'bytes' or 'none'."
    {'source', 1, 'pattern', ''}, 'ftdisim:rejected', 'ftdisim: a pattern needs at least one byte'
    {'source', 1, 'pattern'}, 'ftdisim:usage', 'ftdisim: Missing argument: bytes.'
    {'source', 1, 'counter', 5}, 'ftdisim:rejected', 'ftdisim: the channel is 1 to 4'
    {'sink', 1, 0}, 'ftdisim:rejected', 'ftdisim: the channel is 1 to 4'
    {'loopback', 1, true, 2}, 'ftdisim:rejected', 'ftdisim: channel 2 has no IN pipe in this chip configuration'
    {'timeouts', 1, 'never'}, 'ftdisim:argument', "ftdisim: Timeouts answer 'status' or 'short'."
    {'pipes', 2}, 'ftdisim:rejected', 'ftdisim: no device at that index'
    {'rate', 0, 1}, 'ftdisim:rejected', 'ftdisim: no device at that index'
    {'unplug'}, 'ftdisim:usage', 'ftdisim: Missing argument: N.'
    {'timed', 1, 1e6}, 'ftdisim:rejected', 'ftdisim: only a counter or a pattern source can be timed'
    {'timed', 1, -1}, 'ftdisim:argument', 'ftdisim: The rate is a number of bytes per second, 0 or more.'
    {'timed', 1, NaN}, 'ftdisim:argument', 'ftdisim: The rate is a number of bytes per second, 0 or more.'
    {'timed', 1}, 'ftdisim:usage', 'ftdisim: Missing argument: rate.'
    {'timed', 1, 0, struct('Depth', 1)}, 'ftdisim:argument', "ftdisim: Unknown option 'Depth': Fifo, Link or Channel."
    {'timed', 1, 0, 5}, 'ftdisim:argument', 'ftdisim: The options are a struct.'
    {'timed', 1, 0, struct('Fifo', 10)}, 'ftdisim:rejected', 'ftdisim: the FIFO holds whole 32-bit words: a multiple of 4 bytes'
    {'timed', 1, 0, struct('Link', 0)}, 'ftdisim:rejected', 'ftdisim: the link rate must be above 0'
    {'timed', 1, 0, struct('Channel', 2)}, 'ftdisim:rejected', 'ftdisim: channel 2 has no IN pipe in this chip configuration'
    {'drops', 1, 5}, 'ftdisim:rejected', 'ftdisim: the channel is 1 to 4'
  };
  for k = 1:rows (cases)
    [args, id, message] = cases{k,:};
    sim_setup ('d3xx', {'FIFO A'}, 'config', struct ('ChannelConfig', 2));
    label = sprintf ('rejects %s #%d', args{1}, k);
    try
      ftdisim ('d3xx', args{:});
      expect (label, 'no error', message);
    catch err
      expect (label, {err.identifier, err.message}, {id, message});
    end_try_catch
  endfor
endfunction

function unplug_now ()
  sim_setup ('d3xx', {'FIFO A', 'FIFO B'});
  ftdisim ('d3xx', 'unplug', 1, 0);
  ftdisim ('d3xx', 'unplug', 1, 1000);   # device B, now first: not yet
  expect ('unplug 0 removes the device at once', numel (ftdisim ('d3xx', 'pipes', 1)), 8);
  try
    ftdisim ('d3xx', 'pipes', 2);
    expect ('only one device left', false, true);
  catch err
    expect ('only one device left', err.message, 'ftdisim: no device at that index');
  end_try_catch
endfunction

function timed_source ()
  ## what 'drops' returns before and after the timed source ran (how it runs
  ## is shown by tests/native)
  sim_setup ('d3xx', {'FIFO A'});
  ftdisim ('d3xx', 'source', 1, 'counter', 2);
  ftdisim ('d3xx', 'timed', 1, 380e6, struct ('Fifo', 65536, 'Link', 400e6, 'Channel', 2));
  d = ftdisim ('d3xx', 'drops', 1, 2);
  expect ('drops: fields', fieldnames (d), ...
          {'Produced'; 'Dropped'; 'Gaps'; 'IdleSeconds'; 'Running'; 'Held'});
  expect ('drops: not started before the first transfer', ...
          {d.Produced, d.Dropped, d.Gaps, d.IdleSeconds, d.Running, d.Held}, ...
          {0, 0, zeros(0, 2), 0, false, 0});
  expect ('drops: channel 1 untouched', ftdisim ('d3xx', 'drops', 1).Running, false);

  ## a paused script's blocking reads: one gap per pause, as rows
  ## [offset, bytes], where the counter skips
  sim_setup ('d3xx', {struct('Description', 'FIFO A', 'Type', 601)});
  ftdisim ('d3xx', 'source', 1, 'counter');
  ftdisim ('d3xx', 'timed', 1, 50e6);
  f = fifoport ('FIFO A', 'Timeout', 1);
  read (f, 4096, 'uint32');   # 16 KiB
  pause (0.01);
  after = read (f, 8192, 'uint32');
  d = ftdisim ('d3xx', 'drops', 1);
  ## (another gap opens once the last read ended, as soon as the FIFO is full)
  expect ('drops: a gap after the first read and the FIFO''s 16 KiB', ...
          {columns(d.Gaps), d.Gaps(1,1), d.Running}, {2, 16384 + 16384, true});
  expect ('drops: the FIFO''s content, then the counter after the gap', ...
          double (after([1 4096 4097])), [4096 8191 (sum (d.Gaps(1,:)) / 4)]);
  expect ('drops: made = read + dropped + held', d.Produced, 49152 + d.Dropped + d.Held);
  expect ('drops: idle during the pause', d.IdleSeconds >= 0.01, true);
  delete (f);
  expect ('drops: stopped at close', ftdisim ('d3xx', 'drops', 1).Running, false);
endfunction
