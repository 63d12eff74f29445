## -*- texinfo -*-
## @deftypefn {} {@var{result} =} ftdisim (@var{driver}, @var{command}, @dots{})
## Script the simulated FTDI driver libraries that stand in for D2XX
## (@var{driver} @qcode{'d2xx'}, used by uartattach) and D3XX (@qcode{'d3xx'},
## used by fifoattach) when no vendor driver is installed.  Their state lives
## for the Octave session.
##
## @table @code
## @item ftdisim (drv, 'reset')
## Forget every device, failure, handle, log line and setting.
## @item n = ftdisim (drv, 'add', desc)
## @itemx n = ftdisim (drv, 'add', struct (...))
## Add a device; returns its number in the list.  Struct fields (all optional):
## @code{Description}, @code{SerialNumber} (text or uint8 bytes; up to the
## field's size: 64/16 bytes in D2XX, 32/16 in D3XX; a full field has no NUL),
## @code{Flags} (listed as given; without it the opened bit follows the
## device's state), @code{Type}, @code{ID}, @code{LocId}, and @code{Held}
## (true: held by another process or the kernel's serial driver: listed with
## only the opened flag and empty strings, and opening it fails with 3).
## @item ftdisim (drv, 'remove', n)
## Unplug device @var{n}; a handle open on it stays open.
## @item ftdisim (drv, 'fail', fn, status)
## @itemx ftdisim (drv, 'fail', fn, status, nth)
## Make driver function @var{fn} answer @var{status} on every call (status 0
## clears it), or only on its @var{nth} call since the last reset.
## @item names = ftdisim (drv, 'functions')
## The driver functions the library simulates.
## @item ftdisim (drv, 'version', word)
## The driver version word.
## @item ftdisim (drv, 'handles', values)
## Handle values the next opens hand out, in order (uint64 keeps values at or
## above 2^53 exact); then it counts on from 0x1000.
## @item ftdisim (drv, 'listcount', n)
## The count FT_GetDeviceInfoList reports whatever it lists (-1: the truth).
## @item ftdisim (drv, 'scribble', true)
## A failing FT_GetDeviceInfoList fills the room it was given with garbage.
## @item cfg = ftdisim ('d3xx', 'config')
## @itemx cfg = ftdisim ('d3xx', 'config', struct (...))
## The chip configuration record FT_GetChipConfiguration returns; given fields
## replace the current ones.
## @end table
##
## The D3XX far end: each simulated FT60x has a FIFO far end (the FPGA behind
## it), kept per device across opens and closes and forgotten by 'reset'.
## @var{n} is the device's number in the table, as 'add' returns it; @var{c}
## an optional channel, 1 to 4 (default 1), whose pipes are OUT 0x01+@var{c}
## and IN 0x81+@var{c}.  Which pipes exist follows the configuration's
## @code{ChannelConfig}: 0 four channels, 1 two, 2 one, 3 one channel with
## its OUT pipe only, 4 one channel with its IN pipe only (other values: no
## pipes).  FT_ReadPipe and FT_WritePipe accept 1 to 16 MiB per call; their
## timeout 0 means the pipe's own (FT_SetPipeTimeout, 5000 ms at each
## FT_Create, 0 for none).  A transfer that cannot complete in time ends at
## its timeout with what it moved, answering FT_TIMEOUT (19) or FT_OK with
## fewer bytes (see 'timeouts').  After an FT_TIMEOUT (an injected one too) the
## pipe is stuck until FT_AbortPipe: a transfer on it waits its whole timeout,
## moves nothing, answers 19 and is recorded as misuse.  FT_Create starts every
## pipe of the device afresh (timeout 5000 ms, not stuck, no stream size).
## FT_FlushPipe drops the loopback queue of an IN pipe; FT_AbortPipe drops
## nothing.  A pipe function on a handle whose device was removed answers 30;
## an injected status moves nothing.
##
## Transfers can be queued: FT_ReadPipeAsync and FT_WritePipeAsync take a FIFO
## index 0 to 3 (channel 1 is 0, not a pipe ID) and an OVERLAPPED record
## initialized with FT_InitializeOverlapped, answer FT_IO_PENDING (24), and
## are collected with FT_GetOverlappedResult (with wait false, 25 while still
## pending; a result can be asked again until the record is reused).  Each
## pipe keeps one queue: transfers, a blocking FT_ReadPipe or FT_WritePipe
## among them, fill and end in the order they were queued.  A queued transfer
## runs into the pipe's timeout (FT_SetPipeTimeout, as it was when queued)
## counted from the moment it heads the queue, and ends then as a blocking
## one does; after an FT_TIMEOUT the pipe is stuck and the transfers queued
## behind it move nothing and time out in turn.  FT_AbortPipe ends every
## transfer queued on the pipe with FT_OPERATION_ABORTED (20) and what each
## moved; an unplug ends them with 30, FT_Close with 20.  The library is
## safe to call from several threads: FT_GetOverlappedResult with wait, a
## blocking transfer, sleep with the library free for other callers, and
## wake when their transfer ends (an abort, a close or an unplug from
## another thread ends it at once).  FT_SetStreamPipe and FT_ClearStreamPipe
## set and clear a pipe's stream size (see 'pipes'), for one pipe or for all
## reads or all writes; the size has no other effect.
##
## @table @code
## @item ftdisim ('d3xx', 'source', n, 'counter')
## @itemx ftdisim ('d3xx', 'source', n, 'counter', c)
## The IN pipe sends a 32-bit little-endian counter from 0, continuous across
## reads (a read of 3 bytes takes bytes 0-2, the next one goes on at byte 3).
## @item ftdisim ('d3xx', 'source', n, 'pattern', bytes)
## @itemx ftdisim ('d3xx', 'source', n, 'pattern', bytes, c)
## The IN pipe sends @var{bytes} (uint8 or text, at least one) over and over,
## each read going on where the last one ended.
## @item ftdisim ('d3xx', 'source', n, 'bytes', bytes)
## @itemx ftdisim ('d3xx', 'source', n, 'bytes', bytes, c)
## The IN pipe sends @var{bytes} once, then nothing more.
## @item ftdisim ('d3xx', 'source', n, 'none')
## @itemx ftdisim ('d3xx', 'source', n, 'none', c)
## The IN pipe sends nothing: reads time out.  The default.
## @item ftdisim ('d3xx', 'loopback', n, tf)
## @itemx ftdisim ('d3xx', 'loopback', n, tf, c)
## True: what the channel's OUT pipe receives queues, in order, for its IN
## pipe, which sends nothing else (a read of more than is queued times out);
## the sink still counts it.  False: the IN pipe sends nothing.  A 'source'
## ends the loopback.
## @item s = ftdisim ('d3xx', 'sink', n)
## @itemx s = ftdisim ('d3xx', 'sink', n, c)
## What the OUT pipe received: @code{Count} (bytes), @code{Checksum} (their
## Adler-32, as a double) and @code{Last} (the last up to 4096 bytes, a uint8
## row).
## @item ftdisim ('d3xx', 'rate', n, bytes_per_s)
## Each transfer on the device moves at most @var{bytes_per_s} times the time
## since it began, in either direction, sleeping up to its timeout (0:
## unlimited, the default).
## @item ftdisim ('d3xx', 'timeouts', n, 'status')
## @itemx ftdisim ('d3xx', 'timeouts', n, 'short')
## How a transfer ending at its timeout answers: FT_TIMEOUT (19; the default)
## or FT_OK with fewer bytes moved (the pipe does not get stuck).
## @item ftdisim ('d3xx', 'unplug', n, after_bytes)
## Unplug the device once @var{after_bytes} more bytes moved on it (0: now).
## The transfer crossing that point moves up to it and answers
## FT_DEVICE_NOT_CONNECTED (30) (one ending exactly there answers 0); the
## device leaves the table, as with 'remove'.
## @item ftdisim ('d3xx', 'timed', n, rate)
## @itemx ftdisim ('d3xx', 'timed', n, rate, opts)
## The channel's counter or pattern source becomes timed, as an FPGA feeding
## the chip: it makes @var{rate} bytes per second (e.g. 380e6) into the
## device's FIFO of @code{opts.Fifo} bytes (default 16384, the FT601's own;
## larger models a FIFO in the FPGA in front of it; a multiple of 4), which
## drains toward the host at @code{opts.Link} bytes per second (default
## 400e6) only while a read is pending on the IN pipe: a blocking FT_ReadPipe
## in progress, or a queued read not yet filled.  @code{opts.Channel} is the
## channel (default 1).  Words are made whole (the bus is 32 bits wide); a
## word that finds the FIFO full is dropped and counted, and the counter
## skips it, so the data read shows the gap.  The source starts with the
## first transfer on its pipe and runs until the device is closed (what the
## FIFO then holds is dropped); the next transfer after FT_Create starts it
## again where the stream was.  It is played exactly, without a thread: each
## driver call works out what happened since the last one, so the result
## depends only on when the calls come; within the time between two events
## (a call, a transfer filling or timing out) the words kept are the first
## ones and those dropped the last (with a source faster than the link,
## drops thus come in runs rather than word by word).  'rate' does not pace
## a timed pipe (its link does), nor does a stuck pipe drain it.  @var{rate}
## 0 makes the source unpaced again, the default (going on where the stream
## was; the FIFO's content is dropped).  'source' and 'loopback' end it; set
## it after them.  Settings changed while it runs take effect from then on.
## @item r = ftdisim ('d3xx', 'drops', n)
## @itemx r = ftdisim ('d3xx', 'drops', n, c)
## What the timed source made and lost since it was set: @code{Produced}
## (bytes made), @code{Dropped} (bytes that found the FIFO full, or were in
## it when it stopped), @code{Gaps} (one row [offset, bytes] per run of
## consecutive dropped bytes, in stream order; offset is the counter's byte
## offset where the run begins, so the counter resumes at offset + bytes),
## @code{IdleSeconds} (time with nothing pending on the pipe since the
## source started; a stuck pipe's transfers do not count as pending), @code{Running} (logical), and @code{Held} (bytes in the
## FIFO now): Produced = bytes read + Dropped + Held.
## @item p = ftdisim ('d3xx', 'pipes', n)
## One struct per pipe of the configuration, lowest ID first (OUT, then IN):
## @code{Pipe} (ID), @code{Timeout} (ms), @code{Stuck} (logical),
## @code{Queued} (bytes in its loopback queue), @code{Moved} (bytes moved
## since the last reset), @code{Pending} (transfers queued on it and not
## ended), @code{StreamSize} (from FT_SetStreamPipe, 0 when none).
## @end table
##
## @table @code
## @item log = ftdisim (drv, 'log')
## Every driver call since the last reset or 'clearlog' (past a million
## lines the oldest tenth is forgotten, except misuse), as
## @qcode{"FT_Open(0)=0"}: function, arguments (handles in hex), status.  The
## D3XX pipe functions log pipe IDs as two hex digits, then count and timeout
## in decimal: @qcode{"FT_ReadPipe(0x1000,0x82,1048576,5000)=0"},
## @qcode{"FT_WritePipe(0x1000,0x02,16,0)=19"},
## @qcode{"FT_SetPipeTimeout(0x1000,0x82,100)=0"},
## @qcode{"FT_AbortPipe(0x1000,0x82)=0"}, @qcode{"FT_FlushPipe(0x1000,0x82)=0"};
## the asynchronous ones their FIFO index, count, wait flag or stream
## arguments (never the record's address):
## @qcode{"FT_InitializeOverlapped(0x1000)=0"},
## @qcode{"FT_ReadPipeAsync(0x1000,0,1048576)=24"},
## @qcode{"FT_GetOverlappedResult(0x1000,1)=0"},
## @qcode{"FT_ReleaseOverlapped(0x1000)=0"},
## @qcode{"FT_SetStreamPipe(0x1000,0,0,0x82,32768)=0"},
## @qcode{"FT_ClearStreamPipe(0x1000,0,0,0x82)=0"}.
## A call recorded as misuse for a reason has it after the status:
## @qcode{"FT_Read(0x1000,5)=0 waits forever"},
## @qcode{"FT_ReadPipe(0x1000,0x83,16,100)=6 no such pipe"}.
## @item bad = ftdisim (drv, 'misuse')
## The calls that passed a handle which had been closed already, and those
## recorded as misuse for a reason.  D2XX: @qcode{waits forever} (a read or
## write without a timeout that could never finish; the simulator returns at
## once with what it could move).  D3XX pipe functions: @qcode{no such pipe},
## @qcode{not an IN pipe}, @qcode{not an OUT pipe},
## @qcode{count not in 1..16777216}, @qcode{null buffer}, @qcode{null moved}
## (each answered with 6), @qcode{pipe 0x82 not aborted after a timeout}, and
## @qcode{would wait forever} (a blocking transfer without any timeout that
## nothing could complete: it ends at once as a timeout would).  D3XX
## queued transfers (each answered with 6 unless said): @qcode{OVERLAPPED not
## initialized} (or initialized on another handle), @qcode{OVERLAPPED reused
## while pending} (queued again or initialized again),
## @qcode{OVERLAPPED released while pending} (the record stays),
## @qcode{null OVERLAPPED}, @qcode{no such FIFO index} (above 3, or a
## channel the configuration lacks), @qcode{no transfer queued with that
## OVERLAPPED}, @qcode{stream size 0}, a transfer queued on a stuck pipe
## (answered 24), and @qcode{a transfer still queued at FT_Close} (on
## FT_Close, which ends them with 20).
## @item h = ftdisim (drv, 'open')
## The handles open in the driver, as uint64.
## @item ftdisim (drv, 'clearlog')
## Empty the call log.
## @end table
##
## Each D2XX device has a line to a far end that scripts play, kept while the
## device is in the table (closing and opening it again keeps it; 'reset'
## forgets it).  @var{n} is the device's number, as 'add' returns it.  Time is
## real: FT_Read sleeps until its bytes have arrived or its timeout (from
## FT_SetTimeouts; 0 means none) runs out, then answers 0 with what arrived.
## FT_Write puts the bytes out on the line; the device's transmit buffer holds
## 512 bytes, and with RTS/CTS (or DTR/DSR) flow control and the far end's
## ClearToSend (or DataSetReady) low nothing leaves it, so a larger write
## runs into its timeout and answers 0 with fewer bytes written.  A device
## removed while open answers 4 on that handle to FT_SetBaudRate,
## FT_SetDataCharacteristics and the data and line functions.  A device
## starts at 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control,
## DTR and RTS off, no timeouts, with ClearToSend and DataSetReady high.
##
## @table @code
## @item ftdisim ('d2xx', 'rx', n, bytes)
## @itemx ftdisim ('d2xx', 'rx', n, bytes, delay)
## The far end sends @var{bytes} (uint8 or text): they arrive now, or after
## @var{delay} seconds.  With pacing on they arrive one byte time apart.
## Bytes arrive in the order they were sent, after those sent before them.
## @item t = ftdisim ('d2xx', 'tx', n)
## The bytes that went out on the line since the last 'tx', as a uint8 row.
## @item ftdisim ('d2xx', 'loopback', n, tf)
## Bytes going out on the line also arrive on the device's own receive side,
## as they go out, behind bytes already on their way there.
## @item ftdisim ('d2xx', 'pacing', n, tf)
## Bytes take their time on the line: 1 start bit, the data bits, a parity
## bit unless there is none, and the stop bits (10 bits at 8N1), at the baud
## rate set.  Received bytes arrive paced; the transmit buffer drains paced,
## so FT_Write of more than it holds blocks until the rest fits.  Without
## pacing, bytes arrive and leave at once.
## @item p = ftdisim ('d2xx', 'pins', n)
## @itemx p = ftdisim ('d2xx', 'pins', n, struct (...))
## The pins the far end drives, as logical fields @code{ClearToSend},
## @code{DataSetReady}, @code{CarrierDetect} and @code{RingIndicator}; given
## fields set those pins first.  FT_GetModemStatus reports them as 0x10,
## 0x20, 0x80 and 0x40.
## @item l = ftdisim ('d2xx', 'line', n)
## What the host set and what is queued: @code{BaudRate}, @code{DataBits},
## @code{StopBits} (1 or 2), @code{Parity} (0 none, 1 odd, 2 even, 3 mark,
## 4 space), @code{FlowControl} (the mode passed to FT_SetFlowControl),
## @code{Xon}, @code{Xoff}, @code{DTR}, @code{RTS} (logical),
## @code{ReadTimeout}, @code{WriteTimeout} (ms), @code{Queued} (bytes arrived
## and not read), @code{Pending} (bytes to arrive later), @code{Sending}
## (bytes in the transmit buffer), @code{RxPurges} and @code{TxPurges} (calls
## of FT_Purge that purged each side).
## @end table
##
## @noindent
## @strong{Bit modes and the MPSSE.}  A D2XX device's @code{Type} (in 'add')
## says what it has: 8 (FT232H), 6 and 7 (FT2232H, FT4232H) on channels A and
## B, and 4 (FT2232C/D) on channel A have an MPSSE; the channel is the last
## letter of the description (@qcode{"Dual RS232-HS A"}).  The FT4232H has no
## C pins; the FT2232C/D has a 12 MHz base only and answers 0x8A-0x8D, 0x96,
## 0x97 and 0x9E as bad commands; drive-zero-only (0x9E) exists on the FT232H
## only.  FT_SetBitMode (h, mask, 0x02) on a device without an MPSSE (FT232R,
## FT-X, channels C and D, any other Type) answers 0 and changes nothing: its
## bytes go out of the TX pin as in UART mode (see 'tx'), and nothing answers.
## Mode 0x00 resets to the UART; other modes answer FT_NOT_SUPPORTED (17).
## FT_SetUSBParameters takes multiples of 64 from 64 to 65536 (else 6).
## FT_GetBitMode reports the levels of D0-D7 on the wire.
##
## The engine interprets the commands of each FT_Write as the chip does; a
## command may span writes.  The chip takes written bytes into its buffer
## (1 KiB on the FT232H, 4 KiB per channel on the FT2232H, 2 KiB on the
## FT4232H, 384 bytes on the FT2232C/D) as the engine makes room: FT_Write
## returns once the last byte is in (a long command at a slow clock takes
## its time), or when its timeout (FT_SetTimeouts) runs out, answering 0
## with fewer bytes written; the engine then waits, mid-command, for the
## rest.  A byte command with data starts as soon as its length is in.  Its answers are read with FT_Read (timeouts and
## FT_GetQueueStatus as in UART mode): they arrive when 0x87 is executed,
## when 510 bytes (a USB packet) are waiting, or a latency timer's time
## (FT_SetLatencyTimer, default 16 ms) after the first of them was made.
## Simulated wire time advances per half clock period from the divisor and
## divide-by-5 (three-phase bits take three half periods) and never falls
## behind real time: an FT_Write starts on the wire when it is called or when
## the commands before it end, whichever is later, and an answer arrives no
## earlier than the wire made it (a long transfer at a slow clock takes its
## time).  Every pin has a pull-up: a pin nobody drives reads 1.  Data out
## changes just after the clock edge that its opcode names and is sampled
## (by the engine and by devices) as it was just before the edge that samples
## it, so a master on the wrong edge reads and writes garbage.  Adaptive
## clocking waits after each clock edge until D7 shows the level driven on
## D0; when nothing on the bus will ever make it follow, the engine stalls
## (it executes nothing more until the bit mode is reset).
##
## Misuse, recorded in the log of the call concerned (see 'misuse'):
## @qcode{command 0x31 unfinished} (an FT_Read waits while the engine holds
## a command whose length or data bytes have not all been written;
## FT_SetBitMode and FT_Close with one held say it too),
## @qcode{answer never read: N bytes} (FT_SetBitMode or FT_Close while
## answers are queued or still to come; FT_Purge of the receive side drops
## them without it), @qcode{contention on D1} (an FT_Write during which the
## engine drove a pin high while a device or 'drive' pulled it low, or low
## while one drove it high, and the fight was still on at a clock edge or
## when the write's commands were done: the engine's level wins on the wire;
## a device that answers an edge while the engine's last bit still drives
## the line until its next command is no fault),
## @qcode{clock stalled: D7 does not follow} (adaptive clocking never saw D7
## follow), @qcode{engine stalled: D5 never high} (0x88 or 0x89 waiting in
## vain).  FT_SetBitMode stops the engine: answers the wire has not made by
## then (of commands still running in real time) never arrive and count as
## nothing, and wire time goes on from the call; the commands had run to
## their end for the devices, though.  FT_Close leaves the engine as it is,
## as the chip does.  A pin command (0x80-0x83) takes 200 ns of wire time; settings
## take none.  The FT4232H has no C pins: 0x82 changes nothing and 0x83
## answers 0xFF.
##
## @table @code
## @item s = ftdisim ('d2xx', 'mpsse', n)
## The engine of device @var{n}: @code{Mode} (the last bit mode set),
## @code{Engine} (logical: the MPSSE is executing commands), @code{Divisor},
## @code{DivideBy5}, @code{ThreePhase}, @code{Adaptive}, @code{Loopback}
## (logical), @code{ClockHz} (the clock rate the settings give),
## @code{LowValue}, @code{LowDirection}, @code{HighValue},
## @code{HighDirection} (as last set by 0x80 and 0x82), @code{DriveZeroLow},
## @code{DriveZeroHigh} (0x9E masks), @code{LowPins}, @code{HighPins} (the
## levels on the wire), @code{UsbIn}, @code{UsbOut} (FT_SetUSBParameters),
## @code{Time} (seconds of wire time since the device's first use),
## @code{Stalled} (logical), @code{Unfinished} (bytes the engine holds of a
## command not complete yet, or still expects for one it has begun),
## @code{BadCommands}, @code{Writes} and @code{Reads} (FT_Write and FT_Read
## calls in MPSSE mode), @code{BytesOut} (command bytes written),
## @code{BytesIn} (answer bytes read), and @code{RoundTrips}: FT_Read calls
## asking for at least one byte with at least one FT_Write since the last
## counted one (a write of commands and the read that waits for their
## answer is one USB round trip; further reads of the same answer and
## further writes before the read count nothing).  The counters run from
## 'add' (or 'reset'); subtract two readings to count one operation.
## @item ftdisim ('d2xx', 'drive', n, pin, level)
## The outside world drives @var{pin} (@qcode{"D0"}-@qcode{"D7"},
## @qcode{"C0"}-@qcode{"C7"}, any case) to @var{level} (0 or 1), or lets it
## go (@code{[]}).
## @item k = ftdisim ('d2xx', 'attach', n, kind, opts)
## Puts a device on the pins of device @var{n}; returns its number @var{k}
## on that device.  @var{opts} is an optional struct.  Kinds:
## @table @asis
## @item @qcode{'spiflash'}
## SPI NOR flash on D0 (SCK), D1 (MOSI), D2 (MISO) and a chip select.  It
## samples MOSI on the rising clock edge and drives MISO after the falling
## one (modes 0 and 3; @code{Mode} 1 or 2 swaps the edges), and lets MISO go
## while not sending.  Options: @code{ChipSelectPin} (default
## @qcode{"D3"}, active low; not D0-D2), @code{Size} (bytes, a power of two, default
## 1 MiB, starts erased to 0xFF), @code{JedecId} (3 bytes, default
## [0xEF 0x40 0x14]), @code{ProgramTime} (s, default 0.5e-3),
## @code{EraseTime} (s, default 20e-3), @code{Mode} (0-3, default 0).
## Commands: 0x9F JEDEC ID, 0x03 read, 0x0B fast read (one dummy byte),
## 0x06 / 0x04 write enable / disable, 0x05 status (bit 0 busy, bit 1 write
## enabled; read repeatedly while CS stays active), 0x02 page program (256-byte
## pages, the address wraps within the page; bits only go from 1 to 0), 0x20
## 4 KiB sector erase.  Program and erase run when CS goes inactive after
## whole bytes, need write enable (cleared after), and keep the chip busy for
## their time; a busy chip ignores everything but 0x05.
## @item @qcode{'eeprom'}
## I2C EEPROM of 256 bytes with 8-byte pages (a page write wraps within its
## page) at @code{Address} (default 0x50).  The written bytes are stored at
## STOP; then for @code{WriteTime} (s, default 5e-3) it acknowledges nothing.
## Reads continue from the address pointer and wrap at 256.
## @item @qcode{'i2cregs'}
## I2C register device at @code{Address} (default 0x48) with
## @code{Registers} (uint8 bytes, default 256 zeros): a write's first byte
## sets the register pointer, later bytes are stored from it; reads go on
## from it; the pointer wraps at the end.  @code{Stretch} (s, default 0):
## after the eighth bit of each byte it takes or gives (its address
## included) it holds SCL low that long, before the acknowledge clock.
## @code{NackAfter} (default Inf): the bytes of a write (the register byte
## included) it acknowledges; it does not acknowledge the next one, nor
## anything after it until a START.
## @item @qcode{'stucksda'}
## Holds SDA low; @code{ReleaseAfter} (default Inf) clock pulses on SCL let
## it go.
## @end table
## The I2C kinds sit on SCL D0 and SDA D1 wired to D2; they pull lines low
## (open drain) and otherwise let them go.  They sample SDA while SCL is high
## (on its rising edge), see START and STOP (SDA falling or rising while SCL
## is high), and change SDA only after SCL falls.  @code{ClockOnD7} (logical,
## default false) wires D7 to SCL too, as adaptive clocking needs.  An
## address no device has is not acknowledged.
## @item ftdisim ('d2xx', 'detach', n)
## Removes every device from the pins of device @var{n}.
## @item m = ftdisim ('d2xx', 'memory', n, k)
## @itemx ftdisim ('d2xx', 'memory', n, k, bytes)
## @itemx ftdisim ('d2xx', 'memory', n, k, bytes, offset)
## The memory (flash, EEPROM, registers) of attached device @var{k} as a
## uint8 row; given @var{bytes} are stored from @var{offset} (zero-based,
## default 0) first.  @var{k} may be a kind, for the first of that kind.
## @item d = ftdisim ('d2xx', 'devices', n)
## The attached devices as a struct array: @code{Kind}, @code{Address} (I2C;
## else []), @code{Busy} (logical: a write cycle, program or erase runs, or
## SCL is held).
## @item ftdisim ('d2xx', 'vcd', n, file)
## @itemx ftdisim ('d2xx', 'vcd', n, file, timescale)
## @itemx ftdisim ('d2xx', 'vcd', n, '')
## Starts writing the levels of D0-D7 and C0-C7 as a VCD file, each change
## at its wire time from the start of the file (@var{timescale} one of
## @qcode{"1ns"} (the default), @qcode{"10ns"}, @qcode{"100ns"},
## @qcode{"1us"}, @qcode{"1ps"}, @qcode{"10ps"}, @qcode{"100ps"}); an empty
## file name ends and closes it ('reset' closes it too).  It is flushed after
## each FT_Write.  Between writes the wire idles for real time, often
## milliseconds: tests/sigrok/vcd_decode has sigrok-cli's decoders read such
## a file (idle periods compressed) and prints one line per transfer.
## @end table
##
## Example:
## @example
## ftdisim ('d2xx', 'reset');
## ftdisim ('d2xx', 'add', 'My Device');
## [ok, h, desc] = uartattach ('My Device')
## ftdisim ('d2xx', 'rx', 1, "OK\r\n", 0.1);  % the device answers in 0.1 s
## @end example
## @seealso{uartattach, fifoattach}
## @end deftypefn
