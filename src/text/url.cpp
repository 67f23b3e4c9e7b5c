#include "text/url.h"

#include "text/quote.h"

namespace pelmora::text {

std::string WithoutUserInfo(std::string_view url) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authorityStart));
  out += url.substr(authorityStart + at + 1);
  return out;
}

std::string QuotedURL(std::string_view url) { return Quote(WithoutUserInfo(url)); }

}  // namespace pelmora::text
