// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the image readers take from a sheet as the sheet gives it: CUE
// sheets and cdrdao tables of contents name the same fields alike.
#include "platform/disc_image/cue_image.h"

namespace platform::disc_image {

/// A sheet's track as the image starts it: its number, its mode, its ISRC
/// and its texts. Where it lies on the disc is the reader's to lay out.
template <typename SheetTrack>
ImageTrack ImageTrackOf(const SheetTrack& track) {
  ImageTrack out;
  out.number = track.number;
  out.audio = track.audio;
  out.isrc = track.isrc;
  out.title = track.title;
  out.performer = track.performer;
  out.songwriter = track.songwriter;
  return out;
}

/// The disc's catalog number and texts, onto `image`.
template <typename Sheet>
void TakeDiscTexts(const Sheet& sheet, CueImage& image) {
  image.catalog = sheet.catalog;
  image.title = sheet.title;
  image.performer = sheet.performer;
  image.songwriter = sheet.songwriter;
}

}  // namespace platform::disc_image
