/*
 * Decodes the embedded PNG images into one icon bundle on the first call and returns that same
 * bundle from then on.
 */
#include "gui/ProgramIcon.h"

#include "gui/ProgramIconData.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/mstream.h>

const wxIconBundle& GetProgramIcons()
{
    static const wxIconBundle icons = [] {
        // The decoder must be registered before the first image is read; the check avoids a second
        // one.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        wxIconBundle bundle;
        for (std::size_t i = 0; i < kProgramIconPngsCount; ++i) {
            const EmbeddedFile& f = kProgramIconPngs[i];
            wxMemoryInputStream in(f.pData, f.nSize);
            wxImage image(in, wxBITMAP_TYPE_PNG);
            if (image.IsOk()) {
                wxIcon icon;
                icon.CopyFromBitmap(wxBitmap(image));
                bundle.AddIcon(icon);
            }
        }
        return bundle;
    }();
    return icons;
}
