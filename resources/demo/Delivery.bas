Option Explicit

' A delivery is signed for: the order, who signed, whether the goods came
' undamaged and the signature itself. The form is bound to the macro Deliver,
' which records the first three in the warehouse's table when it completes.
Private Sub Form_OnUpdate(Cancel)
  If Len(Trim(Order.Text)) = 0 Or Len(Trim(Receiver.Text)) = 0 Then
    Cancel = True
    App.MsgBox "Enter the order and who signed for it"
    Exit Sub
  End If
  If Len(Signature.Text) = 0 Then
    Cancel = True
    App.MsgBox "The receiver signs in the box"
    Exit Sub
  End If
  If Not Undamaged.Checked Then
    If App.MsgBox("The goods are marked as damaged. Record the delivery anyway?", 4 + 48, 2, , "Delivery") <> 6 Then
      Cancel = True
    End If
  End If
End Sub
