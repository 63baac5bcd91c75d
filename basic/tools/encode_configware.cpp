// Encodes a configuration file (.bit) into the stored form the basic library reads: zlib framing over
// DEFLATE with an Adler-32 check. A "Configware" file named in the registry must be in this form too.
// Usage: ozm_encode_configware <input .bit> <output>
#include <cryptopp/files.h>
#include <cryptopp/zlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input .bit> <output>\n", argv[0]);
        return 2;
    }
    try {
        CryptoPP::FileSource source(
            argv[1], true,
            new CryptoPP::ZlibCompressor(new CryptoPP::FileSink(argv[2], true),
                                         CryptoPP::ZlibCompressor::MAX_DEFLATE_LEVEL));
    } catch (const CryptoPP::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
