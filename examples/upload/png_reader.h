// A small PNG reader for the upload example: 8-bit greyscale, grey+alpha, RGB and RGBA pictures without
// interlacing, returned as one grey byte per pixel (alpha ignored).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height bytes, row by row
};

// Reads `path` into `picture`, keeping only the middle part of at most maxWidth x maxHeight pixels (the
// part that lands on a DMD of that size when the picture is centred on it). Memory is bounded by that
// part and by the file: a picture whose size its compressed data cannot hold is refused before anything
// is allocated for it. On failure returns false and puts the reason into `error`.
bool readPng(const std::string& path, int maxWidth, int maxHeight, GreyPicture& picture, std::string& error);
// The same over the bytes of a file.
bool readPngBytes(const std::uint8_t* bytes, std::size_t size, int maxWidth, int maxHeight,
                  GreyPicture& picture, std::string& error);
