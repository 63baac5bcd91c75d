// A small PNG reader for the upload example: 8-bit greyscale, grey+alpha, RGB and RGBA pictures without
// interlacing, returned as one grey byte per pixel (alpha ignored).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height bytes, row by row
};

// Reads `path` into `picture`. On failure returns false and puts the reason into `error`.
bool readPng(const std::string& path, GreyPicture& picture, std::string& error);
