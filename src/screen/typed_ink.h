#pragma once
// Whether a typed character reached a text field, told by the field's own
// pictures before and after the key: its ink (the bright text pixels, the
// caret left out) grew, or the text moved (a full field scrolls). The caret
// blinks on its own and proves nothing: it is the thin bar standing taller
// than everything else in the field.

#include <opencv2/core.hpp>

namespace coinwick::typed_ink {

// The bright pixels (any channel above `level`) of an RGB picture of a text
// field, the caret's bar not counted.
int field_ink(const cv::Mat& field, int level);

// Whether the key shows between the two pictures of the same field.
bool landed(const cv::Mat& before, const cv::Mat& after, int level);

}  // namespace coinwick::typed_ink
