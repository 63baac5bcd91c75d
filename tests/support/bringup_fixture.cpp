/*
 * Helpers behind the bring-up fixture: a connection found by walking the scanner to a board index,
 * counts and slices of what a simulated board logged, and a design pre-configured with a build
 * time.
 */
#include "bringup_fixture.h"

namespace bringup {

std::unique_ptr<COzmConnectionFx2> BringupTest::Connect(int index) {
    CQz2UsbScanner scanner(0, 0);
    if (!scanner.Begin())
        return nullptr;
    while (scanner.Next()) {
        if (scanner.Index() != index)
            continue;
        auto c = scanner.CreateConnection();
        return std::unique_ptr<COzmConnectionFx2>(static_cast<COzmConnectionFx2*>(c.release()));
    }
    return nullptr;
}

size_t BringupTest::RegisterWrites(const sim::Board& board, uint8_t address) {
    size_t n = 0;
    for (const auto& r : board.requestLog())
        n += r.code == sim::request::kRegisterWrite && r.input.size() >= 2 && r.input[1] == address;
    return n;
}

std::vector<uint8_t> BringupTest::ControlBytes(const sim::Board& board, size_t from) {
    const auto all = board.controlBytes();
    return {all.begin() + std::min(from, all.size()), all.end()};
}

void BringupTest::Preconfigure(sim::Board& board, int64_t buildTime) {
    board.preconfigure(sim::kHighSpeedDesignId);
    uint8_t bytes[8];
    // The bytes go low byte first, in the 64-bit two's-complement form of the time.
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(uint64_t(buildTime) >> (8 * i));
    board.setRegisters(24, bytes);
}

} // namespace bringup
