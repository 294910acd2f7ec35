Option Explicit

' The quantity received must be a whole number above zero; the check is the
' application's own (Validation.bas, a public module).
Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)
  If Not IsPositiveQuantity(Rsp) Then
    Cancel = True
    ErrMsg = "The quantity must be a number above zero"
  End If
End Sub

' A completed receipt is queued as a transaction for the host: the macro
' ReceiveGoods with the item, the quantity and the location. The fields are
' checked again first, since a tap can complete the form past a field that
' was never entered. The form stays with its values when the receipt is
' refused or cannot be queued; a queued one is confirmed with what was queued.
Private Sub Form_OnUpdate(Cancel)
  If Len(Trim(Item.Text)) = 0 Then
    Cancel = True
    App.MsgBox "Enter the item received"
    Exit Sub
  End If
  If Not IsPositiveQuantity(Quantity.Text) Then
    Cancel = True
    App.MsgBox "The quantity must be a number above zero"
    Exit Sub
  End If
  If Len(Trim(Location.Text)) = 0 Then
    Cancel = True
    App.MsgBox "Enter the location the goods go to"
    Exit Sub
  End If
  If Not QueueMove("ReceiveGoods", "receipt", Item.Text, Quantity.Text, Location.Text) Then Cancel = True
End Sub
