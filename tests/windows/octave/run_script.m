function run_script (moddir, script)
  ## Runs a call script (see mex_host.cpp) through the modules in MODDIR under
  ## Octave, printing what mex_host prints for it on Windows: each call line,
  ## what the call prints, its results or its error, and its warning.
  global SCRIPT_ANSWERS
  SCRIPT_ANSWERS = {};
  addpath (moddir);
  addpath (fileparts (mfilename ('fullpath')));  # input.m: scripted answers
  warning ('off', 'Octave:shadowed-function');
  lines = strsplit (fileread (script), "\n");
  for k = 1:numel (lines)
    run_line__ (regexprep (lines{k}, "\r$", ""));
    fflush (stdout);
  endfor
endfunction

function run_line__ (line__)
  global SCRIPT_ANSWERS
  persistent vars__
  if (isempty (vars__))
    vars__ = struct ();
  endif
  if (isempty (line__) || line__(1) == '%')
    return;
  elseif (line__(1) == '#')
    printf ("%s\n", line__);
    return;
  elseif (strcmp (line__, 'clear mex'))
    printf (">> %s\n", line__);
    clear mex;
    return;
  elseif (strncmp (line__, 'answer_raises(', 14))
    SCRIPT_ANSWERS{end+1} = {'__raise__'};
    return;
  elseif (strncmp (line__, 'answer(', 7))
    SCRIPT_ANSWERS{end+1} = {value__(line__(8:end-1), vars__)};
    return;
  endif
  printf (">> %s\n", line__);
  outputs__ = {};
  call__ = line__;
  t__ = regexp (line__, '^\s*\[?([^=(]*?)\]?\s*=(.*)$', 'tokens', 'once');
  if (! isempty (t__))
    outputs__ = strsplit (strtrim (regexprep (t__{1}, ',', ' ')));
    outputs__ = outputs__(! cellfun (@isempty, outputs__));
    call__ = t__{2};
  endif
  results__ = cell (1, numel (outputs__));
  lastwarn ('', '');
  failed__ = false;
  try
    names__ = fieldnames (vars__);
    for i__ = 1:numel (names__)
      eval (sprintf ('%s = vars__.%s;', names__{i__}, names__{i__}));
    endfor
    object = @(n) error ('run_script:object', 'objects are for mex_host only');
    if (isempty (outputs__))
      eval ([call__ ';']);
    else
      [results__{:}] = eval (call__);
    endif
  catch err__
    failed__ = true;
    fflush (stdout);
    printf ("error: %s | %s\n", err__.identifier, err__.message);
  end_try_catch
  fflush (stdout);
  [msg__, id__] = lastwarn ();
  if (! isempty (msg__))
    printf ("warning: %s | %s\n", id__, msg__);
  endif
  if (failed__)
    return;
  endif
  for i__ = 1:numel (outputs__)
    printf ("%s = %s\n", outputs__{i__}, format__ (results__{i__}));
    vars__.(outputs__{i__}) = results__{i__};
  endfor
endfunction

function v = value__ (text, vars__)
  names = fieldnames (vars__);
  for i = 1:numel (names)
    eval (sprintf ('%s = vars__.%s;', names{i}, names{i}));
  endfor
  v = eval (text);
endfunction

function s = shape__ (v)
  s = sprintf ('%dx%d', rows (v), columns (v));
endfunction

function s = format__ (v)
  if (ischar (v))
    s = sprintf ("char %s '%s'", shape__ (v), v(:)');
  elseif (iscell (v))
    parts = cellfun (@format__, v(:)', 'UniformOutput', false);
    s = sprintf ('cell %s {%s}', shape__ (v), strjoin (parts, ', '));
  elseif (isstruct (v))
    names = fieldnames (v);
    elements = {};
    for k = 1:numel (v)
      fields = {};
      for f = 1:numel (names)
        fields{end+1} = [names{f} '=' format__(v(k).(names{f}))];
      endfor
      elements{end+1} = strjoin (fields, ', ');
    endfor
    s = sprintf ('struct %s (%s)', shape__ (v), strjoin (elements, '; '));
  else
    if (isfloat (v))
      values = arrayfun (@(x) sprintf ('%.17g', double (x)), v(:)', 'UniformOutput', false);
    else
      values = arrayfun (@(x) sprintf ('%d', x), v(:)', 'UniformOutput', false);
    endif
    s = sprintf ('%s %s [%s]', class (v), shape__ (v), strjoin (values, ' '));
  endif
endfunction
