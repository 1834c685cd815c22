// Stands in for the PGB page-file module until it is built in (then this file goes).
#include "pgb_image_seam.h"

QzImageFile* NewQzPgbImage()
{
    return nullptr;
}
