// The simulator's decoders of what the host writes to the board: LZRW1 blocks, transfer containers cut from
// a stream in pieces, projection-queue entries; and the host's encoder against them. The first byte chooses.
// Besides not crashing: the LZRW1 decoder stays inside its capacity, and every plane the host encodes
// decodes on the board's side to the same bytes.
#include "fuzz_support.h"

#include "decoders/lzrw1_decoder.h"
#include "decoders/queue_entry_decoder.h"
#include "decoders/transfer_container_decoder.h"
#include "formatter/transfer_container.h"

#include <algorithm>

using namespace ozm::sim;

namespace {

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<ContainerStreamParser::Container> feed(const uint8_t* data, size_t size, size_t piece) {
    std::vector<ContainerStreamParser::Container> got;
    ContainerStreamParser parser(DecoderOptions{true});
    for (size_t pos = 0; pos < size; pos += piece)
        parser.feed(data + pos, std::min(piece, size - pos),
                    [&](ContainerStreamParser::Container&& c) { got.push_back(std::move(c)); });
    return got;
}

// The host's container of `plane` (a multiple of 64 bytes) as one line of words per 64-byte unit.
ozm::fuzz::Bytes encode(const ozm::fuzz::Bytes& plane) {
    ozm::fuzz::Bytes c(ozm::formatter::TransferStreamCapacity(plane.size()));
    uint64_t bits = c.size() * 8;
    OZM_FUZZ_CHECK(ozm::formatter::EncodeTransferStream(plane.data(), plane.size(), c.data(), &bits));
    c.resize(bits / 8);
    const uint32_t lines = static_cast<uint32_t>(plane.size() / 64);
    putU32(&c[5], 0u | 1u << 4 | (lines - 1) << 14); // one word per line, step 1
    c[9] = ozm::formatter::HeaderChecksum(&c[5]);
    putU32(&c[10], 0);
    c[14] = ozm::formatter::HeaderChecksum(&c[10]);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const size_t parameter = data[1] | data[2] << 8;
    data += 3;
    size -= 3;
    switch (mode % 4) {
    case 0: {
        const size_t capacity = parameter % 4096;
        std::vector<uint8_t> out(capacity + 16, 0xEE);
        const Lzrw1Result r = decodeLzrw1Block(data, size, out.data(), capacity, mode & 4);
        OZM_FUZZ_CHECK(r.produced <= capacity);
        OZM_FUZZ_CHECK(
            std::all_of(out.begin() + long(capacity), out.end(), [](uint8_t b) { return b == 0xEE; }));
        toString(r.status);
        break;
    }
    case 1:
        feed(data, size, 1 + parameter % 97);
        break;
    case 2:
        if (size >= kQueueEntryImageBytes)
            queueEntryFields(decodeQueueEntryImage(data));
        break;
    case 3: {
        // Host encoder -> board decoder: the plane comes back unchanged, cut in any pieces.
        const size_t units = std::min<size_t>(size / 64, 16384);
        if (units == 0)
            break;
        const ozm::fuzz::Bytes plane(data, data + units * 64);
        const ozm::fuzz::Bytes container = encode(plane);
        const auto got = feed(container.data(), container.size(), 1 + parameter % 4099);
        OZM_FUZZ_CHECK(got.size() == 1);
        OZM_FUZZ_CHECK(got[0].status == ContainerStatus::Ok);
        OZM_FUZZ_CHECK(got[0].data == plane);
        break;
    }
    }
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    std::vector<Bytes> seeds;
    seeds.push_back({0, 32, 0, 0xFC, 0xFF, 'a', 'b', 0x02, 0x01, 0x0F, 0x00});
    Bytes plane(256);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i < 128 ? 0 : i * 31);
    Bytes stream = {1, 7, 0};
    const Bytes container = encode(plane);
    stream.insert(stream.end(), container.begin(), container.end());
    stream.insert(stream.end(), container.begin(), container.end());
    seeds.push_back(stream);
    Bytes entry = {2, 0, 0};
    for (size_t i = 0; i < kQueueEntryImageBytes; ++i)
        entry.push_back(uint8_t(i * 5));
    seeds.push_back(entry);
    Bytes roundTrip = {3, 1, 0};
    roundTrip.insert(roundTrip.end(), plane.begin(), plane.end());
    seeds.push_back(roundTrip);
    return seeds;
}
