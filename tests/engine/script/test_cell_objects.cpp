// vbaCell and vbaColumn on a list box of the current form: colours, font
// styles, widths and texts read and set from a script, and the E_FAIL of rows,
// columns and prompts the list does not have.
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPrompt.h"
#include "engine/script/classes/CvbaCellColumn.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace scriptobjtest;

namespace {

class CellObjects : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    host->records[{7, u"Cust"}] = appdb::DesignedFormRecord(u"Cust", u"Customers", {{3, u"Lines"}});
    env->m_pForms = std::make_unique<CmForms>(env);
    ASSERT_TRUE(env->m_pForms->LoadForm(u"Cust"));
    ASSERT_NE(env->m_pForms->GetPrompt(1), nullptr);
    Bound<CvbaCell>(0x13, u"-Cell.", 2, 1);
    Bound<CvbaCell>(0x13, u"-Other.", 2, 3);
    Bound<CvbaColumn>(0x14, u"-Col.", 0, 2);
    Bound<CvbaCell>(0x13, u"-FarRow.", 10001, 1);
    Bound<CvbaColumn>(0x14, u"-FarCol.", 0, 201);
    Bound<CvbaCell>(0x13, u"-Missing.", 1, 1, 9);
  }
  void TearDown() override {
    objects.clear();
    env->m_pForms.reset();
    DataObjects::TearDown();
  }
  template <class T>
  void Bound(BYTE nn, const char16_t* name, LONG row, LONG column, LONG prompt = 1) {
    auto o = Make<T>(nn);
    o->Bind(env, prompt, row, column);
    Offer(name, o.Get());
    objects.emplace_back(o.Get());
  }
  LONG Style(LONG row, LONG column) {
    CmPropValue v;
    return env->m_pForms->GetPrompt(1)->GetProperty(PROP_CELL_FONTSTYLE, column, row, v) ? v.GetLong() : -1;
  }
  std::vector<vx::ComPtr<IDispatch>> objects;
};

TEST_F(CellObjects, ScriptsReadAndSetCellsAndColumnsOfAListPrompt) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  Cell.Value = \"bolt\"\n"
                "  Other.Value = True\n"
                "  Cell.BackColor1 = 255\n"
                "  Cell.ForeColor = 65280\n"
                "  Cell.Italic = True\n"
                "  s = Cell.Value & \",\" & Other.Value & \",\" & Cell.BackColor1 & \",\" & Cell.ForeColor & \",\" & "
                "Cell.Bold & Cell.Italic & Cell.Underline\n"
                "  Cell.Bold = 1\n"
                "  Col.Caption = \"Qty\"\n"
                "  Col.Width = 40\n"
                "  Col.BackColor2 = 12\n"
                "  Col.Underline = 1\n"
                "  s = s & \"|\" & Col.Caption & \",\" & Col.Width & \",\" & Col.BackColor2 & \",\" & Col.Underline & "
                "Col.Bold\n"
                "  Col.Width = 0\n"
                "  Run = s & \",\" & Col.Width\n"
                "End Function\n"),
            "=bolt,1,255,65280,010|Qty,40,12,10,0");
  EXPECT_EQ(Style(2, 1), 6);  // bold set on an italic cell
}

TEST_F(CellObjects, WidthsFollowTheScriptsCoordinateUnits) {
  env->m_bScriptCells = true;
  EXPECT_EQ(Run("Function Run()\n  Col.Width = 5\n  Run = Col.Width\nEnd Function\n"), "=5");
  CmPropValue v;
  ASSERT_TRUE(env->m_pForms->GetPrompt(1)->GetProperty(PROP_COLUMN_WIDTH, 2, 0, v));
  env->m_bScriptCells = false;
  EXPECT_EQ(Run("Function Run()\n  Run = Col.Width\nEnd Function\n"), "=40");
}

TEST_F(CellObjects, RowsColumnsAndPromptsOutsideTheListFail) {
  const char* calls[] = {"x = FarRow.Value",       "FarRow.Value = 1",   "x = FarCol.Caption", "FarCol.Width = 3",
                         "x = Missing.BackColor1", "Missing.Bold = 1",   "x = Other.Indent",   "Other.Expanded = -1",
                         "x = Cell.Indent", "x = Cell.Value"};
  for (const char* call : calls) {
    // A list box keeps no row indent; the last one reads a row the list does not hold yet.
    EXPECT_EQ(Run(std::string("Function Run()\n  On Error Resume Next\n  Dim x\n  ") + call +
                  "\n  Run = Err.Number\nEnd Function\n"),
              "=-2147467259")
        << call;
  }
  // A failed read leaves the result at its preset: 1 is a colour not set.
  auto missing = Make<CvbaCell>(0x13);
  missing->Bind(env, 9, 1, 1);
  VARIANT colour;
  VariantInit(&colour);
  EXPECT_EQ(missing->get_BackColor1(&colour), E_FAIL);
  EXPECT_EQ(colour.vt, VT_I4);
  EXPECT_EQ(colour.lVal, 1);
}

}  // namespace
