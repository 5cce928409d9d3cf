// The compiled-in catalogue: names in their fixed order, and the image texts
// that the generator embedded as read-only data (see CatalogueImages.S in
// the build directory).
#include "package/Catalogue.h"

#include "ImageTextLengths.h"  // generated

#define MRQ_IMAGE(i, n) extern "C" const char mrq_image_text_##i[];
#include "package/CatalogueImages.def"
#undef MRQ_IMAGE

static_assert(kGeneratedImageCount == kCatalogueSize, "the generator and the catalogue disagree");

const CatalogueEntry firmwareCatalogue[kCatalogueSize] = {
#define MRQ_IMAGE(i, n) {n, kImageTextLength[i], mrq_image_text_##i},
#include "package/CatalogueImages.def"
#undef MRQ_IMAGE
};
