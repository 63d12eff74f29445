function fifoport_capture_close_test ()
  ## capture into a file whose close fails (run with a preloaded close()
  ## that reports EIO for names ending in .close-fails, as a file system
  ## reporting a failed write only at close does): fifoport:fileError that
  ## says the bytes were written but may not all be in the file, with the
  ## system's reason, and acquisition stopped.
  sim_setup ('d3xx', {'FIFO A'});
  ftdisim ('d3xx', 'source', 1, 'counter');
  f = quietly (@() fifoport ('FIFO A', 'Timeout', 1));
  file = [tempname() '.close-fails'];
  cleanup = onCleanup (@() delete_file (file));
  for started = [false true]
    label = ifelse (started, 'started', 'not started');
    if (started)
      start (f);
    endif
    [id, msg] = raised (@() evalc_capture (f, file, 1000));
    expect ([label ': fileError'], id, 'fifoport:fileError');
    expect ([label ': written, maybe not all in the file, why'], ...
            ! isempty (regexp (msg, 'closing .* failed: Input/output error; 1000 bytes were written to it, but not all of them may be in the file', 'once')), true);
    expect ([label ': claims no bytes held'], isempty (strfind (msg, 'holds')), true);
    expect ([label ': acquisition stopped'], streamStatus (f).Running, false);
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
