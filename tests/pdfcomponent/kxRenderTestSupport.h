// A page of a saved PDF rendered by poppler's pdftoppm, sampled by colour
// class at points measured in PDF points from the page's top-left corner.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace kxtest {

struct TRendering {
    int W = 0, H = 0, Dpi = 0;
    std::string Pixels;

    // Renders page PageNo of Pdf at Resolution pixels per inch into Folder.
    bool Load(const std::string& Pdf, int PageNo, int Resolution, const klemmo::test::TempDir& Folder) {
        Dpi = Resolution;
        const std::string N = std::to_string(PageNo);
        klemmo::test::Run({"pdftoppm", "-r", std::to_string(Dpi), "-f", N, "-l", N, "-singlefile", Pdf,
                           Folder.file("page")});
        const std::string Data = klemmo::test::ReadFile(Folder.file("page.ppm"));
        std::istringstream In(Data);
        std::string Magic;
        int Max = 0;
        In >> Magic >> W >> H >> Max;
        In.get();
        if (!In) return false;
        Pixels = Data.substr(size_t(In.tellg()));
        return Magic == "P6" && Pixels.size() == size_t(W) * H * 3;
    }
    // 'r', 'g', 'b', 'w' (white), 'k' (black) or '?' for the pixel at (X, Y).
    char At(double X, double Y) const {
        const int PX = int(X * Dpi / 72), PY = int(Y * Dpi / 72);
        if (PX < 0 || PY < 0 || PX >= W || PY >= H) return '?';
        const size_t I = (size_t(PY) * W + PX) * 3;
        const int R = uint8_t(Pixels[I]), G = uint8_t(Pixels[I + 1]), B = uint8_t(Pixels[I + 2]);
        auto Hi = [](int V) { return V > 200; };
        auto Lo = [](int V) { return V < 60; };
        if (Hi(R) && Hi(G) && Hi(B)) return 'w';
        if (Lo(R) && Lo(G) && Lo(B)) return 'k';
        if (Hi(R) && Lo(G) && Lo(B)) return 'r';
        if (Lo(R) && Hi(G) && Lo(B)) return 'g';
        if (Lo(R) && Lo(G) && Hi(B)) return 'b';
        return '?';
    }
};

}  // namespace kxtest
