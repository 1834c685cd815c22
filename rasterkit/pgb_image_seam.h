// Where the factories of image_file.h get their PGB page-file objects (Accu code 47, Esp 10).
// The PGB class lives in its own module, which defines NewQzPgbImage; until it is built in,
// pgb_image_seam.cpp makes none, and the factories treat PGB as a kind no class accepts.
#pragma once

class QzImageFile;

// A new, closed PGB image object, or null.
QzImageFile* NewQzPgbImage();
