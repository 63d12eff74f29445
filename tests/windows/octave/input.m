function answer = input (prompt, varargin)
  ## The prompt of a call script: printed, and answered by the script's next
  ## answer() line (see run_script.m).
  global SCRIPT_ANSWERS
  printf ("%s", prompt);
  if (isempty (SCRIPT_ANSWERS))
    error ('test:noAnswer', 'the test scripted no answer for this prompt');
  endif
  answer = SCRIPT_ANSWERS{1}{1};
  SCRIPT_ANSWERS(1) = [];
  if (ischar (answer) && strcmp (answer, '__raise__'))
    error ('Octave:input-raised', 'input: reading user-input failed!');
  endif
endfunction
