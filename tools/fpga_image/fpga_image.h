// Synthetic FPGA configuration files for boards without the real bitstream.
//
// makeBitFile writes a complete .bit file: the opening field, the marker, the keyed fields "a" to "e"
// (each text with its terminating NUL counted in its length, as design tools write them) and the
// configuration data. The data carries the simulator's design record between 0xFF filler:
//   32 x 0xFF, then AA 99 55 66 "OZMSIMD1" id(BE32) length(BE32) payload CRC-32(BE32), then 0xFF up to
//   the requested file size.
// The CRC-32 (IEEE, reflected) runs over the magic, id, length and payload.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ozm::tools {

struct BitFileOptions {
    size_t size = 262657; // whole file; 262657 mod 4096 = 513
    std::string design = "ozm_hs_sim;UserID=0xFFFFFFFF";
    std::string part = "5vlx30ff676";
    std::string date = "2020/03/19";
    std::string time = "11:17:26";
    uint32_t designId = 1;
    uint32_t payload = 1024; // record payload; shrunk to fit small files
};

// The high-speed design (id 1) and the basic design (id 2, another build date and time).
BitFileOptions highSpeedImage();
BitFileOptions basicImage();

// The whole file, or an empty vector when the size cannot hold the header and a record.
std::vector<uint8_t> makeBitFile(const BitFileOptions& options);

// The board resource table: one entry of kind 102, hardware id 0x0402, RCDATA 103, string 102.
std::vector<uint8_t> boardResourceTable();

} // namespace ozm::tools
