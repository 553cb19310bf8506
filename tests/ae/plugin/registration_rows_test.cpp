// Every registered parameter of the real plug-in, row by row against the parameter list's own
// table (fixtures/param_rows.tsv): id, name, kind, defaults, ranges, precision, flags, custom
// controls, choices and labels.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "plugin_host.h"

namespace {

// Checks the plug-in's parameter registration against a tab-separated table, one row per
// parameter. The test sets up the effect in the host, reads the table into Row records and walks
// them in order, comparing id, kind, name, flags and control size itself and handing the
// kind-specific values to checkValue. Cells stay text until a check needs a number, because the
// same column holds a number, a word or a tuple depending on the kind.
struct Row {
  int index = 0, id = 0;
  std::string kind, name, dflt, valid, slider, precision, flags, custom, choices, label, oldValue, curve, refcon, arbId;
};

// An unreadable table yields no rows rather than an error here; the row count asserted in the test
// catches that. A non-numeric index or id makes std::stoi throw.
std::vector<Row> readRows() {
  std::ifstream in(std::string(VELMORAN_PLUGIN_FIXTURES) + "/param_rows.tsv");
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> c;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, '\t');) c.push_back(cell);
    // std::getline yields no cell after a trailing tab, so a row with empty last columns splits
    // short. Padding to 16 makes c[15] valid and leaves the absent cells empty.
    c.resize(16);
    Row r;
    r.index = std::stoi(c[0]);
    r.id = std::stoi(c[1]);
    r.kind = c[2], r.name = c[3], r.dflt = c[4], r.valid = c[5], r.slider = c[6], r.precision = c[7];
    r.flags = c[8], r.custom = c[9], r.choices = c[10], r.label = c[11], r.oldValue = c[12], r.curve = c[13];
    r.refcon = c[14], r.arbId = c[15];
    rows.push_back(r);
  }
  return rows;
}

// Looked up with at(), so a kind spelled differently in the table throws instead of matching
// something by accident.
const std::map<std::string, PF_ParamType> kKinds = {
    {"float slider", PF_Param_FLOAT_SLIDER}, {"slider", PF_Param_SLIDER},         {"checkbox", PF_Param_CHECKBOX},
    {"popup", PF_Param_POPUP},               {"3-D point", PF_Param_POINT_3D},    {"angle", PF_Param_ANGLE},
    {"colour", PF_Param_COLOR},              {"layer", PF_Param_LAYER},           {"button", PF_Param_BUTTON},
    {"no data", PF_Param_NO_DATA},           {"arbitrary", PF_Param_ARBITRARY_DATA},
    {"group start", PF_Param_GROUP_START},   {"group end", PF_Param_GROUP_END}};

// Compares whole comma-separated words without trimming, so a space after a comma in the table
// would keep that flag from being found.
bool has(const std::string& flags, const char* word) {
  std::stringstream s(flags);
  for (std::string w; std::getline(s, w, ',');)
    if (w == word) return true;
  return false;
}

// "a..b" as two numbers; "(x, y, z)" and "r, g, b" as three.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::string t = text;
  // The last two bytes are the UTF-8 degree sign, so "45°" reads as 45.
  for (char& ch : t)
    if (ch == '(' || ch == ')' || ch == ',' || ch == '\xc2' || ch == '\xb0') ch = ' ';
  // Must happen before the parsing: "0..100" left as it is would read as "0." and ".100", giving 0
  // and 0.1 instead of 0 and 100.
  for (std::size_t p; (p = t.find("..")) != std::string::npos;) t.replace(p, 2, " ");
  std::stringstream s(t);
  // Stops at the first word that is no number, so text such as "none" gives an empty list and a
  // caller's at(0) throws.
  for (double v; s >> v;) out.push_back(v);
  return out;
}

// The comparisons are made in float precision, so a decimal bound in the table matches a field
// stored as float. A failed ASSERT leaves only this function; checkValue goes on.
void checkRanges(const Row& r, double vmin, double vmax, double smin, double smax) {
  const std::vector<double> v = numbers(r.valid), s = numbers(r.slider);
  ASSERT_EQ(v.size(), 2u) << r.valid;
  ASSERT_EQ(s.size(), 2u) << r.slider;
  EXPECT_FLOAT_EQ(vmin, v[0]);
  EXPECT_FLOAT_EQ(vmax, v[1]);
  EXPECT_FLOAT_EQ(smin, s[0]);
  EXPECT_FLOAT_EQ(smax, s[1]);
}

void checkValue(const Row& r, const aehost::RegisteredParam& p) {
  const PF_ParamDef& d = p.def;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const double dflt = numbers(r.dflt).at(0);
      EXPECT_FLOAT_EQ(d.u.fs_d.dephault, static_cast<float>(dflt));
      EXPECT_FLOAT_EQ(static_cast<float>(d.u.fs_d.value), static_cast<float>(dflt));
      checkRanges(r, d.u.fs_d.valid_min, d.u.fs_d.valid_max, d.u.fs_d.slider_min, d.u.fs_d.slider_max);
      EXPECT_EQ(d.u.fs_d.precision, std::stoi(r.precision));
      // An empty curve cell stands for the tolerance 0.05; any text in it stands for 0.
      EXPECT_FLOAT_EQ(d.u.fs_d.curve_tolerance, r.curve.empty() ? 0.05f : 0.0f);
      EXPECT_EQ(d.u.fs_d.display_flags, 0);
      break;
    }
    case PF_Param_SLIDER:
      EXPECT_EQ(d.u.sd.dephault, std::lround(numbers(r.dflt).at(0)));
      EXPECT_EQ(d.u.sd.value, d.u.sd.dephault);
      checkRanges(r, d.u.sd.valid_min, d.u.sd.valid_max, d.u.sd.slider_min, d.u.sd.slider_max);
      break;
    case PF_Param_CHECKBOX:
      ASSERT_TRUE(r.dflt == "on" || r.dflt == "off") << r.dflt;
      EXPECT_EQ(d.u.bd.dephault, r.dflt == "on" ? 1 : 0);
      EXPECT_EQ(d.u.bd.value, d.u.bd.dephault);
      break;
    case PF_Param_POPUP: {
      // The default cell reads like "2 (Box)": the number before the space is the choice, the rest
      // its name in parentheses.
      const int choice = static_cast<int>(numbers(r.dflt.substr(0, r.dflt.find(' '))).at(0));
      EXPECT_EQ(d.u.pd.dephault, choice);
      // The value differs from the default only where the row gives a separate value for old
      // projects.
      EXPECT_EQ(d.u.pd.value, r.oldValue.empty() ? choice : std::stoi(r.oldValue));
      EXPECT_EQ(p.choices, r.choices);
      EXPECT_EQ(d.u.pd.num_choices, static_cast<int>(p.choiceList.size()));
      // Choices count from 1, so choice 2 is choiceList[1]. Both bounds must hold before the list
      // is indexed below.
      ASSERT_GE(choice, 1);
      ASSERT_LE(choice, static_cast<int>(p.choiceList.size()));
      EXPECT_EQ("(" + p.choiceList[static_cast<std::size_t>(choice - 1)] + ")", r.dflt.substr(r.dflt.find(' ') + 1));
      break;
    }
    case PF_Param_POINT_3D: {
      const std::vector<double> v = numbers(r.dflt);
      ASSERT_EQ(v.size(), 3u) << r.dflt;
      EXPECT_EQ(d.u.point3d_d.x_dephault, v[0]);
      EXPECT_EQ(d.u.point3d_d.y_dephault, v[1]);
      EXPECT_EQ(d.u.point3d_d.z_dephault, v[2]);
      EXPECT_EQ(d.u.point3d_d.x_value, v[0]);
      EXPECT_EQ(d.u.point3d_d.y_value, v[1]);
      EXPECT_EQ(d.u.point3d_d.z_value, v[2]);
      break;
    }
    case PF_Param_ANGLE:
      // Angles are 16.16 fixed point: 45 degrees is 45 * 65536 = 2949120.
      EXPECT_EQ(d.u.ad.dephault, PF_FixedFromDouble(numbers(r.dflt).at(0)));
      EXPECT_EQ(d.u.ad.value, d.u.ad.dephault);
      break;
    case PF_Param_COLOR: {
      const std::vector<double> v = numbers(r.dflt);
      ASSERT_EQ(v.size(), 3u) << r.dflt;
      const PF_Pixel want{255, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])};
      for (const PF_Pixel& got : {d.u.cd.dephault, d.u.cd.value}) {
        EXPECT_EQ(got.alpha, want.alpha);
        EXPECT_EQ(got.red, want.red);
        EXPECT_EQ(got.green, want.green);
        EXPECT_EQ(got.blue, want.blue);
      }
      break;
    }
    case PF_Param_LAYER:
      EXPECT_EQ(r.dflt, "none");
      EXPECT_EQ(d.u.ld.dephault, PF_LayerDefault_NONE);
      break;
    case PF_Param_BUTTON: EXPECT_EQ(p.choices, r.label); break;
    case PF_Param_ARBITRARY_DATA:
      EXPECT_EQ(d.u.arb_d.id, r.arbId.empty() ? r.id : std::stoi(r.arbId));
      // The cell is hexadecimal; an empty one becomes "0" because std::stoul throws on empty text.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(d.u.arb_d.refconPV), std::stoul(r.refcon.empty() ? "0" : r.refcon, nullptr, 16));
      EXPECT_NE(d.u.arb_d.dephault, nullptr);
      EXPECT_EQ(d.u.arb_d.value, nullptr);
      break;
    default: EXPECT_EQ(r.dflt, "—"); break;
  }
}

TEST_F(PluginHost, EveryRegisteredParameterMatchesItsRow) {
  aehost::EffectInstance& fx = add();
  ASSERT_EQ(fx.setup(), PF_Err_NONE) << fx.lastError();
  const std::vector<Row> rows = readRows();
  ASSERT_EQ(rows.size(), 823u);
  // One more than the rows: index 0 is the effect's input layer, which has no row.
  ASSERT_EQ(fx.params().size(), 824);
  for (const Row& r : rows) {
    SCOPED_TRACE("#" + std::to_string(r.index) + " \"" + r.name + "\"");
    // Ties each index to the row's position, counting from 1, so a skipped, repeated or reordered
    // row stops the test.
    ASSERT_EQ(r.index, &r - rows.data() + 1);
    const aehost::RegisteredParam& p = fx.params().at(r.index);
    const PF_ParamDef& d = p.def;
    EXPECT_EQ(d.uu.id, r.id);
    // Fatal, because checkValue picks the union member by the registered type and would read the
    // row's cells as the wrong kind.
    ASSERT_EQ(d.param_type, kKinds.at(r.kind)) << r.kind;
    if (d.param_type != PF_Param_GROUP_END) {
      EXPECT_EQ(p.name, r.name);
    }
    // Built up from zero and compared whole, so a registered flag the row does not list fails as
    // well as a missing one.
    PF_ParamFlags flags = 0;
    if (has(r.flags, "supervise")) flags |= PF_ParamFlag_SUPERVISE;
    if (has(r.flags, "no time-vary")) flags |= PF_ParamFlag_CANNOT_TIME_VARY;
    if (has(r.flags, "no interp")) flags |= PF_ParamFlag_CANNOT_INTERP;
    if (has(r.flags, "old-project value")) flags |= PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS;
    if (has(r.flags, "collapsed")) flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
    EXPECT_EQ(d.flags, flags) << r.flags;
    PF_ParamUIFlags ui = 0;
    if (has(r.flags, "invisible")) ui |= PF_PUI_INVISIBLE;
    if (has(r.flags, "not in effect controls")) ui |= PF_PUI_NO_ECW_UI;
    int width = 0, height = 0;
    // A custom cell such as "200x40" gives width 200 and height 40 and implies both control flags;
    // without one the size must be 0 by 0.
    if (!r.custom.empty()) {
      ui |= PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
      width = std::stoi(r.custom.substr(0, r.custom.find('x')));
      height = std::stoi(r.custom.substr(r.custom.find('x') + 1));
    }
    EXPECT_EQ(d.ui_flags, ui);
    EXPECT_EQ(d.ui_width, width);
    EXPECT_EQ(d.ui_height, height);
    checkValue(r, p);
  }
}

}  // namespace
