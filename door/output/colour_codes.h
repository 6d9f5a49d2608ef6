// The inline colour codes of texts written through the channel.
//
// Pipe codes: "|" and two digits, the first 0-5 ("|14" bright yellow, "|20"-
// "|35" blinking, "|40"-"|47" backgrounds, "|51"-"|54" the BBS's colours).
// "@X" codes: "@X" (or "@x") and the attribute byte as a decimal and a hex
// digit ("@X1E" bright yellow on blue, "@X90" reset, "@X91"-"@X94" the BBS's
// colours). A recognised code becomes its ANSI sequence, or nothing when ANSI
// is off or the code has no entry; anything else stays as text. Results are
// cut at 255 bytes.
#pragma once

#include "pc/pstring.h"

namespace door {

void ExpandPipeText(pc::PString& text);
void ExpandAtText(pc::PString& text);

}  // namespace door
