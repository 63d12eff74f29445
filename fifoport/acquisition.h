// fifoport's continuous acquisition and capture to a file, as the gateway
// calls them: the Octave side of the stream engine (stream.h).
#pragma once

#include <mex.h>

#include "../port/device.h"

namespace port {

// ftdiport_io('start' | 'stop' | 'streamstatus' | 'capture' |
// 'bytesavailable', OBJECT, ...)
void start_op(Port &port, int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void stop_op(Port &port, int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void status_op(Port &port, int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void capture_op(Port &port, int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void available_op(Port &port, int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// A read while acquisition runs, or while the ring still holds bytes: true
// when the ring answered it; false when the rest is the pipe's (stopped by
// the script, ring emptied).
bool receive_from_ring(Port &port, Transfer &t, const Deadline &deadline);
// Bytes a read got from the pipe (after stop, past the ring): the stream
// follows where the ring's bytes lie among what the object holds.
void received_from_pipe(Port &port, std::size_t bytes);
// flush: the ring and what the object holds; false when the pipe is to be
// flushed too (acquisition not running).
bool flush_ring(Port &port);
// A new BufferSize or Timeout for a port that may be acquiring.
void ring_resized(Port &port);
void pipe_timeout_changed(Port &port, std::uint32_t ms);
bool acquiring(const Port &port);

// Stops every object's acquisition and forgets the close hook: the module
// is going (mexAtExit).
void end_all_acquisition();

}  // namespace port
