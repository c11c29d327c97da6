/*
 * Instantiates the shared line context with the reply-line states for SMTP.
 */
#pragma once

#include "dissectors/dissect_utils/line_side.h"

namespace qarvo3::smtp {

using SeekState = ReplyLineState;

struct ParserContext : LineContext<SeekState> {};

}  // namespace qarvo3::smtp
