Option Explicit

' The locations goods can go to come from the warehouse's own table, read
' through the local database connector when the form opens.
Private Sub Form_Load()
  Location.List.Data = DB.MakeList("select Code, Name from Locations order by Code")
End Sub

Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)
  If Not IsPositiveQuantity(Rsp) Then
    Cancel = True
    ErrMsg = "The quantity must be a number above zero"
  End If
End Sub

' A completed put-away is asked for once more, then queued for the host as
' the macro PutAway with the item, the quantity and the location.
Private Sub Form_OnUpdate(Cancel)
  If Len(Trim(Item.Text)) = 0 Or Not IsPositiveQuantity(Quantity.Text) Or Len(Location.Text) = 0 Then
    Cancel = True
    App.MsgBox "Enter the item, a quantity above zero and the location"
    Exit Sub
  End If
  If App.MsgBox("Put away " & Quantity.Text & " of " & Item.Text & " to " & Location.Text & "?", 4 + 32, 1, , "Put Away") <> 6 Then
    Cancel = True
    Exit Sub
  End If
  If Not QueueMove("PutAway", "put-away", Item.Text, Quantity.Text, Location.Text) Then Cancel = True
End Sub
