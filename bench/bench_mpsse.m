function bench_mpsse(report, values)
  % spiport and i2cport on the simulated MPSSE engine: the USB round trips of
  % each transaction as the simulator counts them (an FT_Write of commands
  % followed by the FT_Read that waits for their answer), the command bytes
  % written and answer bytes read, and the wall time per call (the simulated
  % wire time included: the simulator never runs ahead of real time). On
  % hardware a round trip costs about 0.125-1 ms of USB scheduling whatever
  % it carries, so the round trips are the figure that carries over. The
  % figures go to `report` and `values`, as in bench_time.
  more off;
  out = fopen(report, 'w');
  val = fopen(values, 'w');
  cleanup = onCleanup(@() close_both(out, val));

  ftdisim('d2xx', 'reset');
  n = ftdisim('d2xx', 'add', struct('Description', 'Bench SPI', 'Type', 8));
  ftdisim('d2xx', 'attach', n, 'spiflash', struct());
  m = ftdisim('d2xx', 'add', struct('Description', 'Bench I2C', 'Type', 8));
  ftdisim('d2xx', 'attach', m, 'i2cregs', struct('Address', 0x48));
  ftdisim('d2xx', 'attach', m, 'eeprom', struct('Address', 0x50));
  s = spiport('Bench SPI', 'BitRate', 30e6);
  i = i2cport('Bench I2C', 'BitRate', 1e6);

  % name, device number, call, calls measured, goal in round trips, the
  % peers' reported round trips (NaN: none reported)
  cases = {
    'SPI writeRead, 4 B', n, @() writeRead(s, zeros(1, 4)), 200, 1, 1
    'SPI writeRead, 256 B', n, @() writeRead(s, zeros(1, 256)), 100, 1, 1
    'SPI writeRead, 64 KiB', n, @() writeRead(s, zeros(1, 65536)), 10, 1, NaN
    'I2C readRegister, 2 B', m, @() readRegister(i, 0x48, 0, 2), 100, 1, NaN
    'I2C write, 16 B', m, @() write(i, 0x48, zeros(1, 16)), 100, 1, 17
    'I2C write, 64 B', m, @() write(i, 0x48, zeros(1, 64)), 50, 1, 65
    'scanI2CBus', m, @() scanI2CBus(i), 20, 2, NaN
  };
  keys = {'spi_4', 'spi_256', 'spi_65536', 'i2c_register_2', 'i2c_write_16', 'i2c_write_64', 'i2c_scan'};
  say(out, 'spiport and i2cport (simulated FT232H MPSSE: SPI at 30 MHz, I2C at 1 MHz)\n');
  say(out, '  per call: USB round trips counted by the simulator, command bytes written,\n');
  say(out, '  answer bytes read, wall time (simulated wire time included), and the round\n');
  say(out, '  trips reported for the most used scripting library elsewhere (about 5 ms per\n');
  say(out, '  small SPI transaction; I2C writes at one round trip per byte)\n');
  say(out, '  %-24s %11s %9s %9s %10s %14s\n', '', 'round trips', 'out B', 'in B', 'ms/call', 'peers reported');
  for k = 1:rows(cases)
    [name, dev, call, calls, goal, peer] = cases{k,:};
    call();  % a first call loads what it needs
    before = ftdisim('d2xx', 'mpsse', dev);
    t0 = tic;
    for c = 1:calls
      call();
    end
    seconds = toc(t0) / calls;
    after = ftdisim('d2xx', 'mpsse', dev);
    trips = (after.RoundTrips - before.RoundTrips) / calls;
    if isnan(peer)
      peer_text = '';
    elseif k <= 2
      peer_text = 'about 5 ms';
    else
      peer_text = sprintf('%d', peer);
    end
    say(out, '  %-24s %11.2f %9.0f %9.0f %10.3f %14s\n', name, trips, ...
        (after.BytesOut - before.BytesOut) / calls, (after.BytesIn - before.BytesIn) / calls, ...
        1e3 * seconds, peer_text);
    put(val, ['mpsse_trips_' keys{k}], trips);
    put(val, ['mpsse_goal_' keys{k}], goal);
  end
  say(out, '  (goals: one round trip each, scanI2CBus at most two)\n');
  delete(s);
  delete(i);
end
