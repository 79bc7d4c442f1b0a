// Start and stop of the Groundkit library: what loading the library sets up
// for every user of it, and what unloading takes down again. The logger's
// defaults are the initial values of its own globals, and it writes the
// log's end line itself when the library goes.
#include "groundkit/celimage.h"
#include "groundkit/cutimage.h"
#include "groundkit/oneinstance32.h"
#include "groundkit/pcdimage.h"
#include "groundkit/pcximage.h"
#include "groundkit/psdimage.h"
#include "groundkit/rlaimage.h"
#include "groundkit/sgiimage.h"
#include "groundkit/tgaimage.h"
#include "groundkit/zepcursors.h"

namespace groundkit {
namespace {

struct Lifetime {
    Lifetime()
    {
        // TIFF pictures come from Qt's image format plugins; these are the
        // formats Qt lacks or reads only in part (Truevision).
        RegisterPcxImageFormat();
        RegisterSgiImageFormat();
        RegisterPsdImageFormat();
        RegisterTgaImageFormat();
        RegisterPcdImageFormat();
        RegisterCutImageFormat();
        RegisterCelImageFormat();
        RegisterRlaImageFormat();
        RegisterZepCursors();
    }
    ~Lifetime()
    {
        ReleaseOneInstance();
        UnregisterZepCursors();
        UnregisterRlaImageFormat();
        UnregisterCelImageFormat();
        UnregisterCutImageFormat();
        UnregisterPcdImageFormat();
        UnregisterTgaImageFormat();
        UnregisterPsdImageFormat();
        UnregisterSgiImageFormat();
        UnregisterPcxImageFormat();
    }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
};

const Lifetime g_lifetime;

}  // namespace
}  // namespace groundkit
