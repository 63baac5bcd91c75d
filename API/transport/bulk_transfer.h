// Bulk transfers over a QZ2USB handle: the data goes in chunks of at most 61440 bytes; an interrupted
// request is resumed from where the pipe status says the pipe stopped, after a pipe reset.
// The board connection's BulkWritePipe / BulkReadSdram slots call these.
#pragma once
#include "transport/qz2usb.h"

#include <cstdint>

namespace ozm::transport {

// Consecutive requests of one chunk that may move nothing before the transfer is given up.
inline constexpr uint32_t kMaxIdleRequests = 8;

// Writes `length` bytes to `pipe` (0-3). The basic revision sends the whole buffer as one chunk.
bool BulkWritePipe(QZ2USB& usb, const void* bytes, uint32_t length, uint32_t pipe);

// Reads `length` bytes from pipe 1 into `buffer`. `*count` starts at 0 and grows by the bytes
// really read, also when the transfer fails.
bool BulkReadSdram(QZ2USB& usb, void* buffer, uint32_t length, uint32_t* count);

} // namespace ozm::transport
