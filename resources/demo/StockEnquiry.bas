Option Explicit

' A page as character terminals show it: the item's stock drawn on the text
' screen, cell by cell. The code field stays for the next enquiry.
Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)
  Dim Rows, Row, Line
  Rows = QueryRows("select Location, Expected from Stock where Item = " & SqlText(Rsp) & " order by Location")
  If Len(Rows) = 0 Then
    Cancel = True
    ErrMsg = "Item " & Rsp & " is not in stock anywhere"
    Exit Sub
  End If
  Screen.Clear
  Screen.Print 1, 3, "STOCK OF " & UCase(Rsp)
  Screen.DrawLine 0, 4, 27, 4
  Screen.Print 1, 5, "Location    On hand"
  Line = 6
  For Each Row In Split(Rows, Chr(1))
    Screen.Print 1, Line, Split(Row, Chr(2))(1)
    Screen.Print 13, Line, Split(Row, Chr(2))(2)
    Line = Line + 1
  Next
  Screen.Print 1, Line + 1, "Escape or F4: to the menu"
  Cancel = True
End Sub

Private Sub Form_Unload()
  Screen.Clear
End Sub
