Option Explicit

' The quantity received must be a whole number above zero; the check is the
' application's own (Validation.bas, a public module).
Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)
  If Not IsPositiveQuantity(Rsp) Then
    Cancel = True
    ErrMsg = "The quantity must be a number above zero"
  End If
End Sub
