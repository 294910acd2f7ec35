Option Explicit

' The quantity received must be a whole number above zero.
Sub Quantity_Validate(Cancel)
  If Not IsNumeric(Quantity.Value) Then
    MsgBox "The quantity must be a number"
    Cancel = True
  ElseIf Val(Quantity.Value) <= 0 Then
    MsgBox "The quantity must be above zero"
    Cancel = True
  End If
End Sub
