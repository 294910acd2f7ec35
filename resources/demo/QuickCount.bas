Option Explicit

' A page for character terminals: the item's stock drawn on the text screen,
' and the count asked for at the cell after "Count:" with an input box.
Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)
  Dim Rows, Answer, Location, Expected
  Rows = QueryRows("select Location, Expected from Stock where Item = " & SqlText(Rsp))
  If Len(Rows) = 0 Then
    Cancel = True
    ErrMsg = "Item " & Rsp & " is not in stock anywhere"
    Exit Sub
  End If
  Location = FirstRowColumn(Rows, 1)
  Expected = FirstRowColumn(Rows, 2)
  Screen.Clear
  Screen.Print 1, 0, "QUICK COUNT"
  Screen.DrawLine 0, 1, 27, 1
  Screen.Print 1, 2, "Item      " & Rsp
  Screen.Print 1, 3, "Location  " & Location
  Screen.Print 1, 4, "Expected  " & Expected
  Screen.Print 1, 6, "Count:"
  Answer = App.GetInput(8, 6, 6)
  Screen.Clear
  If Not IsNumeric(Answer) Then
    Cancel = True
    ErrMsg = "The count must be a number"
    Exit Sub
  End If
  If Val(Answer) <> Val(Expected) Then
    If TM.QueueMacro("CountStock", Rsp, Location, Answer, App.User) = 0 Then
      Cancel = True
      ErrMsg = "The count could not be queued: " & SysErr.Description
      Exit Sub
    End If
  End If
End Sub
