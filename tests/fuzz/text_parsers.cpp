// Small parsers of outside text: the board identity, the simulator's board list (OZM_SIM_BOARDS), the
// version argument of OsLevelProbe and the "Configware" path's extension and expansion. The first byte
// chooses the parser, the rest is its text. Besides not crashing: the board list never names an index
// outside 0-99 or one index twice.
#include "fuzz_support.h"

#include "config_loader.h"
#include "os_level_probe.h"
#include "transport/identity.h"

#include <ozm/sim/pipe_driver.h>

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::wstring wide(text.begin(), text.end());
    switch (data[0] % 4) {
    case 0: {
        int32_t values[4] = {};
        ParseIdentityString(wide.c_str(), values, 1 + data[0] / 4 % 4);
        break;
    }
    case 1:
        if (const auto list = ozm::sim::parseBoardList(text)) {
            std::set<int> indexes;
            for (const auto& entry : *list) {
                OZM_FUZZ_CHECK(entry.index >= 0 && entry.index < ozm::sim::kMaxBoards);
                OZM_FUZZ_CHECK(indexes.insert(entry.index).second);
            }
        }
        break;
    case 2:
        ozm::installation::ParseVersionArgument(wide);
        break;
    case 3: {
        ozm::basic::OzmConfig::HasBitExtension(text);
        std::string expanded;
        ozm::basic::OzmConfig::ExpandEnvironment(text, expanded, ozm::basic::OzmConfig::kMaxConfigwarePath);
        break;
    }
    }
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    return {BytesOf("\x0csn_4_2_c350"),
            BytesOf("\x01xga055a:1@99,none@3"),
            BytesOf("\x01"
                    "3"),
            BytesOf("\x01"
                    "1080p:50000,xga:50001"),
            BytesOf("\x02"
                    "6.1.7601.0"),
            BytesOf("\x02"
                    "10"),
            BytesOf("\x03%SystemRoot%\\ozm\\design.BIT"),
            BytesOf("\x03..bit")};
}
