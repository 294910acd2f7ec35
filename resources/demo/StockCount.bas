Option Explicit

' The count sheet: one row per item and location from the warehouse's stock
' table; only the Counted column is edited, in place, in the grid.
Private Sub Form_Load()
  Dim Who
  Count.List.Data = DB.MakeList("select Item, Location as Loc, Expected as Exp, Expected as Counted from Stock order by Location")
  Count.List.Column(1).DisplayOnly = True
  Count.List.Column(2).DisplayOnly = True
  Count.List.Column(3).DisplayOnly = True
  ' Who counts is asked once, as the sheet opens, and signs every count.
  Screen.Print 0, 11, "Counted by (initials)?"
  Who = Trim(App.GetInput(0, 12, 10))
  If Len(Who) > 0 Then Counter.Text = Who
End Sub

' Each row counted differently from what was expected is queued for the host
' as the macro CountStock with the item, the location and the count.
Private Sub Form_OnUpdate(Cancel)
  Dim Row, Counted, Queued
  If Len(Trim(Counter.Text)) = 0 Then
    Cancel = True
    App.MsgBox "Enter who counted"
    Exit Sub
  End If
  For Row = 1 To Count.List.Count
    Counted = Count.List.Cell(Row, 4).Value
    If Not IsNumeric(Counted) Then
      Cancel = True
      App.MsgBox "The count of " & Count.List.Cell(Row, 1).Value & " is no number"
      Exit Sub
    End If
  Next
  Queued = 0
  For Row = 1 To Count.List.Count
    Counted = Count.List.Cell(Row, 4).Value
    If Val(Counted) <> Val(Count.List.Cell(Row, 3).Value) Then
      If TM.QueueMacro("CountStock", Count.List.Cell(Row, 1).Value, Count.List.Cell(Row, 2).Value, Counted, Counter.Text) = 0 Then
        Cancel = True
        App.MsgBox "The count could not be queued: " & SysErr.Description
        Exit Sub
      End If
      Queued = Queued + 1
    End If
  Next
  App.MsgBox "Queued " & Queued & " count difference(s) by " & Counter.Text
End Sub
