// The sixteen characters' grids, parts and palettes.
#include "app/avatar/pixel_avatar.h"

namespace velmo::PixelAvatar {

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

const Grid& commonHead() {
  static const Grid grid = {"...oooooooooo...", "..ohhhbbbbbbbo..", ".ohhbbbbbbbbbbo.", "ohhbbbbbbbbbbbbo",
                            "ohbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo",
                            "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbso", "obbbbbbbbbbbbsso", "obbbbbbbbbbbssso",
                            ".osbbbbbbbbssso.", "..osssssssssso..", "...oooooooooo..."};
  return grid;
}

const Grid& tallHead() {
  static const Grid grid = {".....oooooo.....", "...oohhbbbboo...", "..ohhhbbbbbbbo..", ".ohhbbbbbbbbbbo.",
                            ".ohbbbbbbbbbbbo.", "ohbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo",
                            "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbso", "obbbbbbbbbbbbsso", ".obbbbbbbbbbsso.",
                            ".obbbbbbbbbssso.", "..ossbbbbbssso..", "...oossssssoo...", ".....oooooo....."};
  return grid;
}

const Grid& ghostHead() {
  static const Grid grid = {"....oooooooo....", "..oohhhbbbbboo..", ".ohhhbbbbbbbbbo.", ".ohbbbbbbbbbbbo.",
                            "ohbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbbo",
                            "obbbbbbbbbbbbbbo", "obbbbbbbbbbbbbso", "obbbbbbbbbbbbsso", "obbbbbbbbbbbssso",
                            "obbbbbbbbbbbbsso"};
  return grid;
}

Part part(std::vector<Grid> frames, int col, int row, bool pair, bool followsFace) {
  return Part{std::move(frames), col, row, pair, followsFace};
}

Part nose(const char* letters = "nn") { return part({{letters}}, 7, 8, false, true); }

struct Colors {
  QColor body, highlight, shade, eyes, mouth, blush;
  std::map<char, QColor> extra;
};

std::map<char, QColor> palette(const Colors& c, bool dark) {
  std::map<char, QColor> map = {
      {'o', ink()},  {'b', c.body},  {'h', c.highlight}, {'s', c.shade},           {'e', c.eyes},
      {'m', c.mouth}, {'r', c.blush}, {'t', pink()},      {'*', accent(dark)},      {'W', QColor(255, 255, 255)},
      {'K', ink()},  {'S', rgb(1.0, 0.8, 0.3)}};
  for (const auto& [letter, color] : c.extra) map[letter] = color;
  return map;
}

}  // namespace

QColor ink() {
  static const QColor color = rgb(0.11, 0.11, 0.115);
  return color;
}

QColor paper() {
  static const QColor color = rgb(0.965, 0.96, 0.948);
  return color;
}

QColor pink() {
  static const QColor color = rgb(0.95, 0.58, 0.62);
  return color;
}

QColor accent(bool dark) { return dark ? rgb(0.97, 0.47, 0.21) : rgb(0.89, 0.36, 0.13); }

Look look(AvatarCharacter character, bool dark) {
  using C = AvatarCharacter;
  const QColor white(255, 255, 255);
  const QColor acc = accent(dark);
  const Grid plainFeet = {"...ooo....ooo..."};
  Look l;
  l.head = commonHead();
  l.feet = plainFeet;
  Colors c;
  c.eyes = ink();
  c.mouth = ink();
  c.blush = pink();
  switch (character) {
    case C::bot:
      l.antenna = true;
      if (dark) {
        c = {rgb(0.2, 0.2, 0.21), rgb(0.34, 0.34, 0.35), rgb(0.13, 0.13, 0.14), paper(), paper(), acc,
             {{'o', rgb(0.02, 0.02, 0.025)}, {'a', rgb(0.34, 0.34, 0.35)}, {'t', acc}}};
      } else {
        c = {paper(), white, rgb(0.8, 0.79, 0.77), ink(), ink(), acc, {{'a', ink()}, {'t', acc}}};
      }
      break;
    case C::cat:
      c.body = rgb(0.66, 0.65, 0.63);
      c.highlight = rgb(0.8, 0.79, 0.77);
      c.shade = rgb(0.52, 0.51, 0.5);
      c.extra = {{'p', rgb(0.42, 0.41, 0.4)}, {'i', pink()}, {'n', pink()}};
      l.back = {part({{"..oo", ".obo", ".obo", "obo.", "obo.", "oo.."}, {"....", ".ooo", "obbo", "obo.", "obo.", "oo.."}},
                     15, 6, false, false)};
      l.front = {part({{"..o..", ".oio.", "oiiio", "obbbo"}}, 2, -3, true, false),
                 part({{"p.pp.p", "p.pp.p"}}, 5, 1, false, false), part({{"oo", "..", "oo"}}, -2, 8, true, false),
                 nose()};
      break;
    case C::dog:
      c.body = rgb(0.86, 0.7, 0.5);
      c.highlight = rgb(0.94, 0.83, 0.66);
      c.shade = rgb(0.73, 0.57, 0.39);
      c.extra = {{'p', rgb(0.52, 0.36, 0.24)}, {'w', rgb(0.98, 0.94, 0.86)}, {'n', ink()}};
      l.back = {part({{"..oo", ".opo", "opo.", "oo.."}, {"....", ".ooo", "oppo", "ooo."}}, 15, 7, false, false)};
      l.front = {part({{".ooo", "oppp", "oppp", "oppp", "oppo", "oppo", "oppo", ".oo."}}, -1, 0, true, false),
                 part({{".wwww.", "wwwwww", "wwwwww", ".wwww."}}, 5, 8, false, true), nose()};
      break;
    case C::bunny:
      c.body = rgb(0.97, 0.96, 0.95);
      c.highlight = white;
      c.shade = rgb(0.84, 0.82, 0.8);
      c.extra = {{'i', pink()}, {'n', pink()}};
      l.front = {part({{".oo.", "obbo", "obio", "obio", "obio", "obio", "obio", "obbo"}}, 3, -7, true, false), nose()};
      break;
    case C::panda:
      c.body = rgb(0.97, 0.96, 0.95);
      c.highlight = white;
      c.shade = rgb(0.84, 0.82, 0.8);
      c.eyes = white;
      c.extra = {{'p', rgb(0.13, 0.13, 0.14)}, {'n', ink()}};
      l.pupils = true;
      l.blushRow = 9;
      l.feet = {"...ppp....ppp..."};
      l.front = {part({{".oo.", "oppo", "oppo"}}, 2, -2, true, false),
                 part({{"..ppp", ".pppp", "ppppp", "pppp.", ".pp.."}}, 2, 4, true, true), nose()};
      break;
    case C::penguin: {
      c.body = rgb(0.22, 0.24, 0.3);
      c.highlight = rgb(0.36, 0.38, 0.45);
      c.shade = rgb(0.15, 0.16, 0.2);
      c.extra = {{'w', rgb(0.97, 0.96, 0.95)}, {'y', rgb(0.96, 0.74, 0.32)}};
      l.feet = {"...yyy....yyy..."};
      Grid belly = {".wwww..wwww."};
      for (int i = 0; i < 8; ++i) belly.push_back("wwwwwwwwwwww");
      belly.push_back(".wwwwwwwwww.");
      belly.push_back("..wwwwwwww..");
      l.front = {part({belly}, 2, 3, false, false),
                 part({{".o", "ob", "ob", "ob", ".o"}, {"o.", "ob", "ob", ".o", ".."}}, -1, 6, true, false),
                 nose("yy")};
      break;
    }
    case C::chick:
      l.head = tallHead();
      c.body = rgb(0.99, 0.86, 0.42);
      c.highlight = rgb(1.0, 0.95, 0.68);
      c.shade = rgb(0.9, 0.72, 0.3);
      c.extra = {{'y', rgb(0.93, 0.56, 0.27)}};
      l.feet = {"....yy....yy...."};
      l.front = {part({{"o..o", ".oo."}}, 6, -2, false, false),
                 part({{".o", "os", "os", ".o"}, {"o.", "os", ".o", ".."}}, -1, 7, true, false), nose("yy")};
      break;
    case C::frog:
      c.body = rgb(0.56, 0.76, 0.46);
      c.highlight = rgb(0.72, 0.87, 0.62);
      c.shade = rgb(0.42, 0.6, 0.34);
      c.eyes = white;
      c.extra = {{'w', rgb(0.93, 0.95, 0.82)}};
      l.pupils = true;
      l.eyeRow = -3;
      l.mouthRow = 6;
      l.blushRow = 5;
      l.front = {part({{".oooo.", "ohhbbo", "obbbbo", "obbbbo", "obbbbo"}}, 2, -4, true, true),
                 part({{"..wwwwww..", ".wwwwwwww.", ".wwwwwwww.", "..wwwwww.."}}, 3, 10, false, false)};
      break;
    case C::fox:
      c.body = rgb(0.95, 0.63, 0.33);
      c.highlight = rgb(1.0, 0.77, 0.52);
      c.shade = rgb(0.83, 0.49, 0.24);
      c.extra = {{'p', rgb(0.32, 0.22, 0.17)}, {'w', rgb(0.99, 0.95, 0.88)}, {'i', rgb(0.99, 0.9, 0.78)}, {'n', ink()}};
      l.back = {part({{"...oo.", "..owwo", ".obwwo", "obbbo.", "obbo..", ".oo..."},
                      {"......", "..ooo.", ".obwwo", "obbwwo", "obbo..", ".oo..."}},
                     14, 7, false, false)};
      l.front = {part({{"o....", "oo...", "opo..", "obio.", "obiio"}}, 1, -4, true, false),
                 part({{"ww........ww", "www......www", ".wwwwwwwwww.", "..wwwwwwww.."}}, 2, 8, false, true), nose()};
      break;
    case C::owl:
      l.head = tallHead();
      c.body = rgb(0.63, 0.49, 0.37);
      c.highlight = rgb(0.76, 0.62, 0.48);
      c.shade = rgb(0.5, 0.38, 0.28);
      c.extra = {{'w', rgb(0.99, 0.96, 0.9)}, {'p', rgb(0.44, 0.32, 0.23)}, {'y', rgb(0.96, 0.74, 0.32)}};
      l.feet = {"....yy....yy...."};
      l.front = {part({{"o..", "oo.", "obo", "obb"}}, 2, -2, true, false),
                 part({{".wwww.", "wwwwww", "wwwwww", "wwwwww", ".wwww."}}, 2, 4, true, true),
                 part({{".o", "ob", "ob", "ob", ".o"}, {"o.", "ob", "ob", ".o", ".."}}, -1, 7, true, false),
                 part({{"p.p.p", ".p.p."}}, 5, 12, false, false), nose("yy")};
      break;
    case C::bear:
      c.body = rgb(0.64, 0.46, 0.32);
      c.highlight = rgb(0.76, 0.58, 0.42);
      c.shade = rgb(0.51, 0.35, 0.24);
      c.extra = {{'i', rgb(0.88, 0.7, 0.55)}, {'w', rgb(0.94, 0.85, 0.72)}, {'n', ink()}};
      l.front = {part({{".ooo.", "obbbo", "obibo", "obbbo"}}, 1, -2, true, false),
                 part({{".wwww.", "wwwwww", "wwwwww", ".wwww."}}, 5, 8, false, true), nose()};
      break;
    case C::mouse:
      c.body = rgb(0.79, 0.78, 0.77);
      c.highlight = rgb(0.9, 0.89, 0.88);
      c.shade = rgb(0.65, 0.64, 0.63);
      c.extra = {{'i', pink()}, {'n', pink()}};
      l.back = {part({{"...oo", "..o..", "..o..", ".o...", "o...."}, {".....", "....o", "...o.", "..o..", "oo..."}}, 15,
                     8, false, false)};
      l.front = {part({{".oooo.", "obbbbo", "obiibo", "obiibo", "obbbbo", ".oooo."}}, -1, -4, true, false),
                 part({{"oo", "..", "oo"}}, -2, 8, true, false), nose()};
      break;
    case C::pig:
      c.body = rgb(0.98, 0.76, 0.78);
      c.highlight = rgb(1.0, 0.87, 0.88);
      c.shade = rgb(0.89, 0.61, 0.65);
      c.blush = rgb(0.93, 0.5, 0.57);
      c.extra = {{'p', rgb(0.93, 0.6, 0.65)}, {'n', rgb(0.55, 0.3, 0.33)}};
      l.mouthRow = 11;
      l.back = {part({{".oo.", "o..o", "..o.", ".o.."}, {"..oo", ".o.o", "o.o.", ".o.."}}, 15, 8, false, false)};
      l.front = {part({{"o...", "oo..", "obo.", "obbo"}}, 2, -2, true, false),
                 part({{".pppp.", "pnppnp", ".pppp."}}, 5, 8, false, true)};
      break;
    case C::koala:
      c.body = rgb(0.67, 0.69, 0.73);
      c.highlight = rgb(0.81, 0.83, 0.86);
      c.shade = rgb(0.53, 0.55, 0.59);
      c.extra = {{'w', rgb(0.96, 0.96, 0.96)}, {'n', rgb(0.2, 0.2, 0.22)}};
      l.mouthRow = 11;
      l.front = {part({{".oooo.", "obbbbo", "obwwbo", "obwwbo", "obbbbo", ".oooo."}}, -2, -2, true, false),
                 part({{".nn.", "nnnn", "nnnn", ".nn."}}, 6, 7, false, true)};
      break;
    case C::ghost:
      l.head = ghostHead();
      c.body = rgb(0.97, 0.97, 0.98);
      c.highlight = white;
      c.shade = rgb(0.82, 0.84, 0.89);
      l.feet = {"obbso.osbbo.osso", ".ooo...ooo...oo."};
      l.front = {part({{".o", "ob", ".o"}, {"o.", "ob", ".o"}}, -1, 7, true, false)};
      break;
    case C::dino:
      c.body = rgb(0.72, 0.62, 0.9);
      c.highlight = rgb(0.83, 0.76, 0.96);
      c.shade = rgb(0.58, 0.48, 0.78);
      c.extra = {{'p', rgb(0.99, 0.82, 0.42)}, {'w', rgb(0.9, 0.85, 0.98)}};
      l.back = {part({{"...oo", "..obo", ".obbo", "obbo.", "ooo.."}, {".....", "..ooo", ".obbo", "obbo.", "ooo.."}}, 14,
                     8, false, false)};
      l.front = {part({{".o..o..o.", "opoopoopo"}}, 4, -2, false, false),
                 part({{"..wwwwww..", ".wwwwwwww.", ".wwwwwwww.", "..wwwwww.."}}, 3, 10, false, false)};
      break;
  }
  l.colors = palette(c, dark);
  return l;
}

}  // namespace velmo::PixelAvatar
