## -*- texinfo -*-
## @deftypefn {} {} ftdiport_io (@var{operation}, @var{object}, @dots{})
## The gateway through which @code{uartport}, @code{fifoport}, @code{spiport}
## and @code{i2cport} objects reach their driver libraries.  It is not meant
## to be called directly: use the objects' methods.
## @seealso{uartport, fifoport, spiport, i2cport, uartportlist, fifoportlist}
## @end deftypefn
