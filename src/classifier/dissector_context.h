#pragma once

#include <variant>

#include "dissectors/dns/parser_context.h"
#include "dissectors/ftp/parser_context.h"
#include "dissectors/http1/parser_context.h"
#include "dissectors/http2/parser_context.h"
#include "dissectors/imap/parser_context.h"
#include "dissectors/ipsec/parser_context.h"
#include "dissectors/openvpn/parser_context.h"
#include "dissectors/pop3/parser_context.h"
#include "dissectors/quic/parser_context.h"
#include "dissectors/smb/parser_context.h"
#include "dissectors/smtp/parser_context.h"
#include "dissectors/ssh/parser_context.h"
#include "dissectors/tls/parser_context.h"
#include "dissectors/wireguard/parser_context.h"

namespace qarvo3 {

// The per-flow state of one dissector. The index of every alternative is fixed; the DNS and
// DNS-tunnel dissectors share index 1.
using DissectorContext = std::variant<std::monostate,         // 0
                                      dns::ParserContext,     // 1
                                      ftp::ParserContext,     // 2
                                      http1::ParserContext,   // 3
                                      http2::ParserContext,   // 4
                                      imap::ParserContext,    // 5
                                      openvpn::ParserContext, // 6
                                      pop3::ParserContext,    // 7
                                      quic::ParserContext,    // 8
                                      smb::ParserContext,     // 9
                                      smtp::ParserContext,    // 10
                                      ssh::ParserContext,     // 11
                                      tls::ParserContext,     // 12
                                      wireguard::ParserContext, // 13
                                      ipsec::ParserContext>;  // 14

}  // namespace qarvo3
