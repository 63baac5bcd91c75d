#include "transport/bulk_transfer.h"

#include "transport/driver_status.h"

#include <ozm/platform/debug.h>

#include <algorithm>
#include <cstdio>

namespace pf = ozm::platform;

namespace ozm::transport {

namespace {

enum class Direction { Write, Read };

// Bytes the pipe really moved during its last request; `fallback` when the status cannot be had.
uint32_t pipeMoved(QZ2USB& usb, uint32_t pipe, uint32_t fallback) {
    uint32_t input[2] = {1, pipe};
    uint8_t status[18] = {};
    if (!usb.DeviceControl(IOCTL_QZ2USB_PIPE_STATUS, input, sizeof input, status, sizeof status))
        return fallback;
    return static_cast<uint32_t>(status[0]) | (static_cast<uint32_t>(status[1]) << 8) |
           (static_cast<uint32_t>(status[2]) << 16) | (static_cast<uint32_t>(status[3]) << 24);
}

void reportError(QZ2USB& usb, Direction dir, uint32_t done, uint32_t chunk, uint32_t pipe, uint32_t moved,
                 uint32_t error) {
    char text[QZ2USB_STATUS_TEXT_CHARS];
    FormatDriverStatusA(error, text, sizeof text);
    char line[256];
    std::snprintf(line, sizeof line, "%s Error at %i Bytes of %i (Pipe %i, BytesReturned=%i): %i=%#08x %s",
                  dir == Direction::Write ? "Bulk_Write" : "Bulk_Read", static_cast<int>(done),
                  static_cast<int>(chunk), static_cast<int>(pipe), static_cast<int>(moved),
                  static_cast<int>(error), error, text);
    if (usb.GetRevision() == Revision::Basic)
        pf::debugOutputA(line);
    else
        pf::debugOutputW(pf::wideFromNarrow(line).c_str());
}

// Moves one chunk. `progress` is raised by every byte moved. False fails the whole transfer.
bool transferChunk(QZ2USB& usb, Direction dir, uint8_t* data, uint32_t chunk, uint32_t pipe,
                   uint32_t* progress) {
    CQz2UsbHandle& h = usb.Record();
    const uint32_t code = dir == Direction::Write ? IOCTL_QZ2USB_BULK_WRITE : IOCTL_QZ2USB_BULK_READ;
    uint32_t remaining = chunk;
    uint32_t idle = 0;
    for (;;) {
        uint8_t* at = data + (chunk - remaining);
        uint32_t returned = 0xFFFFFFFFu;
        bool ok = usb.DeviceControl(code, &pipe, sizeof pipe, at, remaining, &returned);
        uint32_t moved = returned;
        bool resetOk = true;
        bool overrun = false; // the pipe claims more than was left: nothing advances
        if (ok) {
            if (returned > remaining) {
                // The driver claims more than it was given: accepting it would run past the buffer.
                pf::setLastError(pf::kErrorGenFailure);
                incrementCounter(h.m_dwErrorCount[pipe], h.m_dwErrorLimit[pipe].load());
                reportError(usb, dir, chunk - remaining, chunk, pipe, moved, pf::kErrorGenFailure);
                return false;
            }
            remaining -= moved;
            *progress += moved;
        } else {
            uint32_t error = pf::getLastError();
            incrementCounter(h.m_dwErrorCount[pipe], h.m_dwErrorLimit[pipe].load());
            moved = pipeMoved(usb, pipe, returned);
            overrun = moved > remaining;
            if (!overrun) {
                remaining -= moved;
                *progress += moved;
            }
            resetOk = usb.ResetPipe(pipe);
            reportError(usb, dir, chunk - remaining, chunk, pipe, moved, error);
            if (resetOk)
                pf::setLastError(error);
        }
        if (remaining == 0)
            return ok; // a chunk counts as moved only when its last request succeeded
        if (!ok && (!resetOk || overrun))
            return false;
        uint32_t limit = h.m_dwErrorLimit[pipe].load();
        if (limit != kNoLimit && h.m_dwErrorCount[pipe].load() >= limit)
            return false; // no further attempt; the chunk is incomplete
        if (moved == 0 && ++idle >= kMaxIdleRequests) {
            if (ok)
                pf::setLastError(pf::kErrorGenFailure);
            return false;
        }
        if (moved != 0)
            idle = 0;
    }
}

// A failed pipe refuses transfers. In the high-speed revision a pipe whose reset attempts were all spent
// is given one fresh reset sequence first (a stall that outlasted them may have cleared since); a pipe
// whose device answered that it is gone is refused without a request.
bool pipeUsable(QZ2USB& usb, uint32_t pipe) {
    const int32_t failed = usb.Record().m_bPipeFailed[pipe].load();
    if (failed == 0)
        return true;
    if (failed != kPipeResetSpent || usb.GetRevision() != Revision::HighSpeed)
        return false;
    return usb.ResetPipe(pipe);
}

bool transfer(QZ2USB& usb, Direction dir, uint8_t* data, uint32_t length, uint32_t pipe, uint32_t* progress) {
    const bool chunked = usb.GetRevision() != Revision::Basic;
    uint32_t offset = 0;
    while (offset < length) {
        if (pipe >= kPipeCount || !pipeUsable(usb, pipe))
            return false;
        uint32_t chunk = chunked ? std::min(length - offset, QZ2USB_BULK_CHUNK) : length - offset;
        uint32_t before = *progress;
        bool ok = transferChunk(usb, dir, data + offset, chunk, pipe, progress);
        if (!ok)
            return false;
        offset += *progress - before;
    }
    return true;
}

} // namespace

bool BulkWritePipe(QZ2USB& usb, const void* bytes, uint32_t length, uint32_t pipe) {
    uint32_t written = 0;
    // The request takes the data as its (direct) output buffer; the driver only reads it.
    return transfer(usb, Direction::Write, static_cast<uint8_t*>(const_cast<void*>(bytes)), length, pipe,
                    &written);
}

bool BulkReadSdram(QZ2USB& usb, void* buffer, uint32_t length, uint32_t* count) {
    uint32_t read = 0;
    uint32_t* progress = count ? count : &read;
    *progress = 0;
    return transfer(usb, Direction::Read, static_cast<uint8_t*>(buffer), length, 1, progress);
}

} // namespace ozm::transport
