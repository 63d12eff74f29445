function fifoport_capture_limit_test ()
  ## capture into a file the system stops taking (run under a file size
  ## limit, SIGXFSZ ignored): fifoport:fileError with the system's reason,
  ## acquisition stopped, and the message tells exactly the bytes the file
  ## holds, which are the counter's.
  sim_setup ('d3xx', {'FIFO A'});
  ftdisim ('d3xx', 'source', 1, 'counter');
  ftdisim ('d3xx', 'rate', 1, 100e6);
  f = quietly (@() fifoport ('FIFO A', 'Timeout', 1));
  file = [tempname() '.bin'];
  cleanup = onCleanup (@() delete_file (file));
  for started = [false true]
    label = ifelse (started, 'started', 'not started');
    if (started)
      start (f);
    endif
    [id, msg] = raised (@() evalc_capture (f, file, 256 * 2^20));
    expect ([label ': fileError'], id, 'fifoport:fileError');
    expect ([label ': the system''s reason'], ! isempty (strfind (msg, 'File too large')), true);
    tk = regexp (msg, 'holds the (\d+) bytes', 'tokens', 'once');
    info = dir (file);
    expect ([label ': the bytes said are the file''s'], ...
            {numel(tk), str2double(tk{1}) == info.bytes, info.bytes > 0}, {1, true, true});
    fid = fopen (file, 'r');
    bytes = fread (fid, Inf, 'uint8=>uint8')';
    fclose (fid);
    first = double (typecast (bytes(1:4), 'uint32'));
    expect ([label ': the counter, whole'], ...
            isequal (bytes, counter_bytes (4 * first, numel (bytes))), true);
    expect ([label ': acquisition stopped'], streamStatus (f).Running, false);
    printf ('  %s: the file took %d bytes before "%s"\n', label, info.bytes, 'File too large');
  endfor
  delete (f);
  expect ('nothing left open', ftdisim ('d3xx', 'open'), zeros (0, 1, 'uint64'));
endfunction

function out = evalc_capture (f, file, n)
  out = evalc ('capture (f, file, n);');
endfunction

function delete_file (file)
  if (exist (file, 'file'))
    delete (file);
  endif
endfunction

function v = counter_bytes (first, n)
  words = uint32 (floor (first / 4):floor ((first + n - 1) / 4));
  bytes = typecast (words, 'uint8');
  v = bytes(mod (first, 4) + (1:n));
endfunction
