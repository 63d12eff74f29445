// The part of FTDI's D3XX driver interface (FT60x FIFO bridges) that
// fifoattach and fifoport call, declared from its published C ABI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../attach/ft_types.h"

namespace d3xx {

struct FT_DEVICE_LIST_INFO_NODE {
  ULONG Flags;
  ULONG Type;
  ULONG ID;
  DWORD LocId;
  char SerialNumber[16];
  char Description[32];
  FT_HANDLE ftHandle;
};
static_assert(sizeof(FT_DEVICE_LIST_INFO_NODE) == 72, "D3XX entry layout");
static_assert(offsetof(FT_DEVICE_LIST_INFO_NODE, Description) == 32,
              "D3XX entry layout");
static_assert(offsetof(FT_DEVICE_LIST_INFO_NODE, ftHandle) == 64,
              "D3XX entry layout");

struct FT_60XCONFIGURATION {
  USHORT VendorID;
  USHORT ProductID;
  UCHAR StringDescriptors[128];
  UCHAR bInterval;
  UCHAR PowerAttributes;
  USHORT PowerConsumption;
  UCHAR Reserved2;
  UCHAR FIFOClock;
  UCHAR FIFOMode;
  UCHAR ChannelConfig;
  USHORT OptionalFeatureSupport;
  UCHAR BatteryChargingGPIOConfig;
  UCHAR FlashEEPROMDetection;
  ULONG MSIO_Control;
  ULONG GPIO_Control;
};
static_assert(sizeof(FT_60XCONFIGURATION) == 152, "D3XX configuration layout");
static_assert(alignof(FT_60XCONFIGURATION) == 4, "D3XX configuration layout");
static_assert(offsetof(FT_60XCONFIGURATION, bInterval) == 132, "layout");
static_assert(offsetof(FT_60XCONFIGURATION, FIFOClock) == 137, "layout");
static_assert(offsetof(FT_60XCONFIGURATION, MSIO_Control) == 144, "layout");
static_assert(offsetof(FT_60XCONFIGURATION, GPIO_Control) == 148, "layout");

constexpr DWORD FT_OPEN_BY_INDEX = 0x10;

constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_TIMEOUT = 19;
constexpr FT_STATUS FT_OPERATION_ABORTED = 20;
constexpr FT_STATUS FT_IO_PENDING = 24;
constexpr FT_STATUS FT_IO_INCOMPLETE = 25;
constexpr FT_STATUS FT_DEVICE_NOT_CONNECTED = 30;

using BOOL = std::int32_t;

// Pipe IDs: channel c (1-4) writes to OUT pipe 0x01 + c, reads from IN pipe
// 0x81 + c.
constexpr UCHAR kOutPipe1 = 0x02;
constexpr UCHAR kInPipe1 = 0x82;
constexpr ULONG kDefaultPipeTimeoutMs = 5000;

// The driver functions fifoattach calls, resolved from the bound library.
struct Api {
  FT_STATUS (*FT_CreateDeviceInfoList)(DWORD *numDevs);
  FT_STATUS (*FT_GetDeviceInfoList)(FT_DEVICE_LIST_INFO_NODE *list,
                                    DWORD *numDevs);
  // With FT_OPEN_BY_INDEX the index itself travels in `arg`, widened to
  // pointer size; it is not a pointer to the index.
  FT_STATUS (*FT_Create)(void *arg, DWORD flags, FT_HANDLE *handle);
  FT_STATUS (*FT_Close)(FT_HANDLE handle);
  FT_STATUS (*FT_GetChipConfiguration)(FT_HANDLE handle, void *config);
  FT_STATUS (*FT_GetDriverVersion)(FT_HANDLE handle, DWORD *version);
};

// The pipe functions fifoport calls besides, bound apart. These are the
// Linux prototypes, taken from open documentation of wrappers of the library
// (the vendor's guide gives the Windows ones, where the last argument of
// FT_ReadPipe/FT_WritePipe is an OVERLAPPED pointer): on Linux it is a
// timeout in milliseconds, by value. A timed-out transfer may answer
// FT_TIMEOUT or FT_OK with fewer bytes; after a timeout or an error the pipe
// must be aborted before the next transfer.
struct PipeApi {
  FT_STATUS (*FT_WritePipe)(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                            ULONG count, ULONG *moved, DWORD timeout_ms);
  FT_STATUS (*FT_ReadPipe)(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                           ULONG count, ULONG *moved, DWORD timeout_ms);
  // Default 5000 ms, reset at each FT_Create; 0 disables the timeout.
  FT_STATUS (*FT_SetPipeTimeout)(FT_HANDLE handle, UCHAR pipe, ULONG ms);
  FT_STATUS (*FT_AbortPipe)(FT_HANDLE handle, UCHAR pipe);
  FT_STATUS (*FT_FlushPipe)(FT_HANDLE handle, UCHAR pipe);
};

// The library's own record of one queued transfer, shaped like Windows'
// OVERLAPPED (32 bytes on 64-bit). The library fills it and the caller never
// reads it; each record needs its own storage, initialized before its first
// use, released only when nothing is pending on it, and never moved while in
// use.
struct OVERLAPPED {
  std::uintptr_t Internal;
  std::uintptr_t InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } offsets;
    void *Pointer;
  } position;
  void *hEvent;
};
static_assert(sizeof(OVERLAPPED) == 32, "OVERLAPPED layout");
static_assert(offsetof(OVERLAPPED, hEvent) == 24, "OVERLAPPED layout");

// The asynchronous transfers and stream pipes, bound apart from the blocking
// pipe functions. Like those, these are the Linux prototypes from open
// wrappers' documentation, not from the vendor's guide. FT_ReadPipeAsync and
// FT_WritePipeAsync take the FIFO index 0-3 (channel 1 = 0), not a pipe ID,
// answer FT_IO_PENDING when the transfer is queued, and need the buffer to
// stay valid until it completes. Queued reads on one pipe complete in the
// order they were queued; after an error or an abort every transfer still
// queued on that pipe completes with an error or short.
struct AsyncApi {
  FT_STATUS (*FT_InitializeOverlapped)(FT_HANDLE handle, OVERLAPPED *overlapped);
  FT_STATUS (*FT_ReleaseOverlapped)(FT_HANDLE handle, OVERLAPPED *overlapped);
  FT_STATUS (*FT_ReadPipeAsync)(FT_HANDLE handle, UCHAR fifo, UCHAR *buffer,
                                ULONG count, ULONG *moved, OVERLAPPED *overlapped);
  FT_STATUS (*FT_WritePipeAsync)(FT_HANDLE handle, UCHAR fifo, UCHAR *buffer,
                                 ULONG count, ULONG *moved, OVERLAPPED *overlapped);
  // FT_OK when done; with `wait` false and the transfer still pending,
  // FT_IO_INCOMPLETE; otherwise the transfer's error.
  FT_STATUS (*FT_GetOverlappedResult)(FT_HANDLE handle, OVERLAPPED *overlapped,
                                      ULONG *moved, BOOL wait);
  // Reads on `pipe` come in units of `size` bytes (a multiple of the packet
  // size, 1024 on USB 3) until cleared.
  FT_STATUS (*FT_SetStreamPipe)(FT_HANDLE handle, BOOL all_write, BOOL all_read,
                                UCHAR pipe, ULONG size);
  FT_STATUS (*FT_ClearStreamPipe)(FT_HANDLE handle, BOOL all_write, BOOL all_read,
                                  UCHAR pipe);
};

// The Windows library's pipe transfers (the vendor's guide): FT_ReadPipe and
// FT_WritePipe take an OVERLAPPED pointer where Linux takes a timeout. A null
// record makes a blocking call bounded by FT_SetPipeTimeout; an initialized
// one queues the transfer (FT_IO_PENDING, completed through
// FT_GetOverlappedResult), on the pipe ID, where Linux's FT_ReadPipeAsync
// takes the FIFO index. The driver hub presents the Linux shape above to the
// modules on every platform (driver_hub/d3xx_shape_windows.cpp), so that a
// Linux-shaped call never reaches a Windows library.
namespace windows {
using PipeTransfer = FT_STATUS (*)(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                   ULONG count, ULONG *moved, OVERLAPPED *overlapped);
}  // namespace windows

}  // namespace d3xx
