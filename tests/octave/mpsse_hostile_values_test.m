function mpsse_hostile_values_test ()
  ## port_hostile_values_test's checks through spiport and i2cport: every
  ## class of Octave value in every argument of every method and property.
  port_hostile_values_test ('mpsse');
endfunction
