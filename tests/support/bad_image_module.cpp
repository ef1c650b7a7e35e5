// A module that connects but hands back an image record with a wrong marker.
#include "host/host.h"

extern "C" {
static qel::ModuleImageInfo bad_image = {
    "QEL_Image_Informatio!", qel::module_image_magic, qel::module_image_format, "1.0", "bad", {0, 0}, "", {}, nullptr, "", "001"};

__attribute__((visibility("default"))) qel::ModuleImageInfo* mcn_main(qel::GlobalControlBlock*, void*) { return &bad_image; }
}
