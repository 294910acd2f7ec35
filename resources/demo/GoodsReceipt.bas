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
' ReceiveGoods with the item, the quantity and the location. The form stays
' with its values when it cannot be queued.
Private Sub Form_OnUpdate(Cancel)
  Dim SeqNo
  SeqNo = TM.QueueMacro("ReceiveGoods", Item.Text, Quantity.Text, Location.Text)
  If SeqNo = 0 Then
    Cancel = True
    App.MsgBox "The receipt could not be queued"
  End If
End Sub
