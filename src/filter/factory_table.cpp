// The module's factory table and the filter's registration data.
#include "filter/guids.h"
#include "filter/movie_source_filter.h"
#include "platform/dshow.h"
#include "settings/color_space_page.h"

namespace {

constexpr WCHAR kFilterName[] = OLESTR("Quelmar Tarvilo");

const AMOVIESETUP_MEDIATYPE kVideoPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};

// The registered pins differ only in "many": one movie may have several sound tracks. These
// names are registration data only; the pins that Load makes are "Video" and "Audio".
const AMOVIESETUP_PIN kSetupPins[] = {
    {OLESTR("Video Out"), FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, nullptr, 1, kVideoPinTypes},
    {OLESTR("Audio Out"), FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 1, kAudioPinTypes},
};

const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_TarviloSource, kFilterName, MERIT_NORMAL, 2,
                                         kSetupPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_TarviloSource, MovieSourceFilter::CreateInstance, nullptr, &kSetupFilter},
    {OLESTR("Tarvilo Property Page"), &CLSID_TarviloPropertyPage, ColorSpacePage::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
