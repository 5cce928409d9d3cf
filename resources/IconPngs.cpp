// Writes the window's icon as the PNG files of a hicolor icon theme:
//   mrq_icon_pngs OUT_DIR NAME SIZE...  ->  OUT_DIR/<SIZE>x<SIZE>/apps/NAME.png
// Runs at build time without a display: images only, no windows.
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "resources/AppIcon.xpm"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk()) return 1;
    wxImage::AddHandler(new wxPNGHandler);

    wxImage icon(app_icon_xpm);
    if (!icon.IsOk()) {
        std::fprintf(stderr, "the window icon could not be read\n");
        return 1;
    }
    // The XPM's transparent colour becomes an alpha channel, so scaling
    // blends the edge into transparency rather than into the mask colour.
    icon.InitAlpha();

    const wxString outDir = wxString::FromUTF8(argv[1]);
    const wxString name = wxString::FromUTF8(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        const wxString dir = wxString::Format("%s/%dx%d/apps", outDir, size, size);
        if (!wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) return 1;
        wxImage scaled = size == icon.GetWidth() ? icon : icon.Scale(size, size, wxIMAGE_QUALITY_HIGH);
        if (!scaled.SaveFile(dir + "/" + name + ".png", wxBITMAP_TYPE_PNG)) return 1;
    }
    return 0;
}
