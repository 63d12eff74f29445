% Continuous acquisition from an FT600/FT601 FIFO bridge: start it, read what arrived while the script works, account for every lost byte, then capture a stream straight to a file.
%
% For real hardware, change:
% - DESCRIPTION and CHANNEL to your bridge's listed text and the FIFO
%   channel your FPGA design sends on (as in stream_fifo.m).
% - The check of the data: the simulated bridge sends a 32-bit
%   little-endian counter from 0, so a jump in it shows where bytes were
%   lost. Give your design such a counter, or a sticky overflow flag in its
%   stream: the package counts what its own ring drops (streamStatus,
%   capture), but only the design can see what its FIFO dropped while the
%   host did not take it in time.
% - WORK_SECONDS to what your script spends on each block, and BufferSize
%   to hold what arrives meanwhile (bytes per second times the longest
%   pause, with a margin).
% - FILE to a folder on a disk that keeps up with your rate, and
%   CAPTURE_BYTES to how much to capture (Inf: until Ctrl-C).
%
% No hardware: with the modules on the simulated drivers (make demo, or the
% package installed without vendor drivers), run simulate_devices first: the
% simulated bridge sends at 100 MB/s through a 16 KiB FIFO that drops what
% the host does not take in time, as a chip does.

description = 'FTDI SuperSpeed-FIFO Bridge';
channel = 1;
acquire_seconds = 1;                 % how long the script reads blocks
work_seconds = 0.02;                 % the script's own work per block
file = fullfile(tempdir(), 'capture_fifo.bin');
capture_bytes = 32 * 2^20;

f = fifoport(description, 'Channel', channel, 'Timeout', 2);
f.BufferSize = 64 * 2^20;            % 0.67 s at 100 MB/s

% From start on, transfers stay queued on the IN pipe: the device FIFO is
% drained while the script works, into a ring of BufferSize bytes.
start(f);
words = 0;
jumps = 0;
t = tic;
while toc(t) < acquire_seconds
  % Everything there is, at least 1 MiB, in whole 32-bit words.
  n = max(f.NumBytesAvailable, 2^20);
  block = read(f, floor(n / 4), 'uint32');
  if isempty(block)
    error('capture_fifo: nothing arrived within the Timeout');
  end
  % The counter skips what was lost: a block that does not begin where the
  % last one ended, or does not end where its length says, follows a gap.
  if double(block(1)) ~= words || double(block(end)) ~= words + numel(block) - 1
    jumps = jumps + 1;
  end
  words = double(block(end)) + 1;
  pause(work_seconds);                % the script's own work
end
seconds = toc(t);
st = streamStatus(f);
fprintf('Acquired for %.1f s: %d bytes received, %d read, %d dropped in the ring (%d gaps)\n', ...
        seconds, st.BytesReceived, st.BytesRead, st.BytesDropped, size(st.Gaps, 1));
fprintf('Ring: %d bytes held now, at most %d of %d; the counter jumped in %d blocks\n', ...
        st.BufferFill, st.PeakBufferFill, f.BufferSize, jumps);

% capture moves bytes from the ring straight to the file, never through
% Octave arrays, and leaves acquisition running.
c = capture(f, file, capture_bytes);
fprintf('Captured %d bytes to %s in %.2f s (%.0f MB/s), %d dropped\n', ...
        c.BytesWritten, c.File, c.Seconds, c.MBps, c.BytesDropped);

stop(f);
fprintf('Stopped: %d bytes left in the ring to read\n', f.NumBytesAvailable);
delete(f);
clear f
delete(file);
